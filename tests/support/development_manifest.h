#pragma once

#include <string>

#include "update/manifest/release_manifest.h"

namespace vev::launcher::testing {

// The manifest document as the development server publishes it: `manifest` signed with the
// development signing key (build/dev-keys), whose public half a development build trusts first.
std::string signWithDevelopmentKey(ReleaseManifest manifest);
// The "contentSignature" of `manifest`'s content members, made with the same key.
std::string contentSignatureWithDevelopmentKey(const ReleaseManifest& manifest);

// Whether this build trusts the development key: a build made for a deployment trusts only the
// vendor's keys.
bool developmentKeyIsTrusted();

} // namespace vev::launcher::testing
