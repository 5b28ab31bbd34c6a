#pragma once

#include <string>
#include <string_view>

namespace vev::launcher {

// Picks the glyph ("!" or "i"), the icon of the fallback message box and the default heading.
enum class MessageKind { error, information };

struct SummaryAndDetails {
    std::string summary;
    std::string details;
};

// Everything before the first empty line ("\n\n") is the summary, everything after it the
// details; a message without an empty line is all summary.
SummaryAndDetails splitSummaryAndDetails(std::string_view message);

// The heading over a summary: the first needle group the summary mentions names it, else the
// kind does. Portuguese for the language "pt", English for any other.
std::string messageWindowTitle(std::string_view summary, MessageKind kind, std::string_view language);
// The same in the user's language.
std::string messageWindowTitle(std::string_view summary, MessageKind kind);

// Shows the message (UTF-8) in the launcher's dark message window and returns once the player
// has closed it. Blocks the calling thread, which runs the window's message loop. Falls back to a
// standard message box with the whole text when the window cannot be created; never throws for
// the window system's failures.
void showMessageWindow(std::string_view message, MessageKind kind);

inline void showErrorMessage(std::string_view message) {
    showMessageWindow(message, MessageKind::error);
}

inline void showInformationMessage(std::string_view message) {
    showMessageWindow(message, MessageKind::information);
}

} // namespace vev::launcher
