#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bytes_of.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "row_names.h"
#include "scratch_directory.h"
#include "source_binding.h"

namespace vev::launcher {

// Lets GoogleTest show a binding instead of its bytes.
static void PrintTo(const SourceBinding& binding, std::ostream* out) {
    *out << "{" << binding.distributionMode << ", " << binding.lockedPartnerSlug << "}";
}

// The unequal brackets show a half-open range: begin is the first payload byte and end is one past
// the last. [36, 548) is therefore 548 - 36 = 512 bytes, and [36, 36) is an area without bytes.
static void PrintTo(const BindingPayloadArea& area, std::ostream* out) {
    *out << "[" << area.begin << ", " << area.end << ")";
}

namespace {

namespace fs = std::filesystem;
using testing::bytesOf;
using testing::loggedLines;
using testing::ScratchDirectory;

// Written out in full here, not taken from the code: a partner tool and an older launcher find
// the slot by these exact bytes.
const std::string beginMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n";
// This marker is 37 bytes long, one more than the begin marker's 36. Both carry their own line
// break at each end, so two markers standing back to back do not share a byte.
const std::string endMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-END--\n";
// The exact text sourceBindingDocument must produce for this slug, two-space indent and final line
// break included. Its 99 bytes are relied on below, where 413 spaces fill it up to 512.
const std::string brenmorDocument = "{\n"
                                    "  \"schemaVersion\": 1,\n"
                                    "  \"distributionMode\": \"single_partner\",\n"
                                    "  \"lockedPartnerSlug\": \"brenmor\"\n"
                                    "}\n";
// The parsed form of brenmorDocument. Rows with other spellings, such as a padded or capitalised
// slug, expect this same value, which shows that the normalised text is what gets stored.
const SourceBinding brenmor{"single_partner", "brenmor"};

// A slot as a built launcher carries it: payload padded with spaces to 512 bytes.
std::string slot(const std::string& payload) {
    // The payload may be at most 512 bytes. The subtraction is unsigned, so a longer one would
    // wrap round to a huge count and make the string constructor throw.
    return beginMarker + payload + std::string(512 - payload.size(), ' ') + endMarker;
}

// Bytes on both sides of the slot, zero bytes among them, so that a write outside the payload
// area or a change of size shows.
const std::string imageHead = std::string("MZ\x90\0\x03\0\0\0", 8) + "head of the image";
// The length is given because the text starts with zero bytes, at which a plain C string would
// end: 4 escaped bytes and 18 characters make 22.
const std::string imageTail = std::string("\0\0\xFF\x7F tail of the image", 22);

std::string image(const std::string& payload) {
    // The whole image is 25 + 585 + 1 + 22 = 633 bytes for a payload of any length up to 512. Two
    // images with different payloads therefore differ in the payload area alone, which the hash
    // and write tests build on.
    return imageHead + slot(payload) + std::string(1, '\0') + imageTail;
}

void writeFile(const fs::path& path, const std::string& content) {
    // Binary mode matters: in text mode Windows would write each line break of the markers as two
    // bytes, and neither marker would match. The stream is a temporary, so the file is flushed and
    // closed before the next statement reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string readFile(const fs::path& path) {
    // A file that cannot be opened gives an empty string here, not an exception, so a lost file
    // shows up as a failed comparison in the test.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Table rows name their own test.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& row) {
    // GoogleTest wants these names to be unique within a table and made of letters, digits and
    // underscores, so a row's name must keep to that as well.
    return row.param.name;
}

// Pins the format itself: the other tests use the texts written out above, and this one ties them
// to what the launcher's code uses. A change to a marker, a size or the document's layout fails
// here first.
TEST(SourceBindingMarkerTest, MarkersAreTheFixedTexts) {
    EXPECT_EQ(sourceBindingBeginMarker(), beginMarker);
    EXPECT_EQ(sourceBindingEndMarker(), endMarker);
    EXPECT_EQ(beginMarker.size(), sourceBindingBeginMarkerSize);
    EXPECT_EQ(endMarker.size(), sourceBindingEndMarkerSize);
    // 36 bytes of begin marker, 512 of payload and 37 of end marker make 585.
    EXPECT_EQ(slot("").size(), sourceBindingSlotSize);
    EXPECT_EQ(brenmorDocument.size(), 99u);
    EXPECT_EQ(sourceBindingDocument("brenmor"), brenmorDocument);
    // A quote in the slug would end the JSON string early. The slug is refused with an exception,
    // so no broken document can reach a slot.
    EXPECT_THROW(sourceBindingDocument("Bad\"slug"), std::runtime_error);
}

// One file content and the payload area expected in it. No value means that there is no complete
// slot, which differs from an area whose begin and end are equal. The bytes are a std::string
// because the images contain zeros.
struct SlotCase {
    const char* name;
    std::string bytes;
    std::optional<BindingPayloadArea> area;
};

void PrintTo(const SlotCase& row, std::ostream* out) {
    *out << row.name;
}

class FindBindingSlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(FindBindingSlotTest, FindsThePayloadBetweenTheMarkers) {
    EXPECT_EQ(findBindingSlot(bytesOf(GetParam().bytes)), GetParam().area);
}

// 8 header bytes and 17 characters of text, so 25. In the first row below the payload then runs
// from 25 + 36 = 61 to 25 + 548 = 573.
const std::size_t headSize = imageHead.size();
// Lacks just the final line break, so it agrees with the end marker for 36 bytes and then stops.
// It catches a search that accepts a partial match or reads past the end of the file.
const std::string truncatedEnd = endMarker.substr(0, endMarker.size() - 1);

// Offsets count from the start of the file. With two begin markers the payload starts at 36 + 3 +
// 36 = 75 and ends 3 bytes later at 78. The rows also show that the distance between the markers
// is not checked: 0 or 3 bytes are as good as 512.
INSTANTIATE_TEST_SUITE_P(
    Table, FindBindingSlotTest,
    ::testing::Values(SlotCase{"SlotInsideAnImage", image(brenmorDocument),
                               BindingPayloadArea{headSize + 36, headSize + 548}},
                      SlotCase{"SlotIsTheWholeFile", slot(""), BindingPayloadArea{36, 548}},
                      SlotCase{"EmptyFile", "", std::nullopt},
                      SlotCase{"NoMarkers", imageHead + imageTail, std::nullopt},
                      SlotCase{"OnlyTheEndMarker", imageHead + endMarker + imageTail, std::nullopt},
                      SlotCase{"EndMarkerOnlyBeforeTheBeginMarker",
                               endMarker + "xx" + beginMarker + std::string(600, ' '), std::nullopt},
                      SlotCase{"BeginMarkerAtTheEnd", imageHead + beginMarker, std::nullopt},
                      SlotCase{"FewerBytesThanTheEndMarkerAfterIt", imageHead + beginMarker + truncatedEnd,
                               std::nullopt},
                      SlotCase{"NoEndMarkerAfterIt",
                               imageHead + beginMarker + std::string(600, ' ') + truncatedEnd, std::nullopt},
                      // Nothing between the markers: an area of no bytes, still a slot.
                      SlotCase{"EmptyPayloadArea", beginMarker + endMarker, BindingPayloadArea{36, 36}},
                      // The last begin marker counts: an earlier one (text quoting it, say) does not.
                      SlotCase{"LastBeginMarker", beginMarker + "old" + beginMarker + "new" + endMarker,
                               BindingPayloadArea{75, 78}},
                      // The first end marker after it ends the payload.
                      SlotCase{"FirstEndMarker", beginMarker + "one" + endMarker + "two" + endMarker,
                               BindingPayloadArea{36, 39}}),
    caseName<SlotCase>);

// The slug is a std::string so that a row can hold a zero byte in its middle; a C string would end
// there and test "ab" instead.
struct SlugCase {
    std::string slug;
    bool valid;
};

void PrintTo(const SlugCase& c, std::ostream* out) {
    *out << '"' << c.slug << '"';
}

class PartnerSlugTest : public ::testing::TestWithParam<SlugCase> {};

TEST_P(PartnerSlugTest, FollowsTheSlugRule) {
    // The slug is repeated in the message because the comparison itself prints no more than two
    // booleans.
    EXPECT_EQ(isValidPartnerSlug(GetParam().slug), GetParam().valid) << '"' << GetParam().slug << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartnerSlugTest,
    ::testing::Values(SlugCase{"brenmor", true}, SlugCase{"ab", true}, SlugCase{"0a", true},
                      SlugCase{"a-b_c9", true}, SlugCase{"a-", true}, SlugCase{"z_", true},
                      SlugCase{std::string(64, 'x'), true}, SlugCase{"", false}, SlugCase{"a", false},
                      SlugCase{std::string(65, 'x'), false}, SlugCase{"-ab", false}, SlugCase{"_ab", false},
                      SlugCase{"a.b", false}, SlugCase{"a b", false}, SlugCase{"Brenmor", false},
                      SlugCase{"brenMor", false}, SlugCase{"bren/mor", false},
                      SlugCase{"br\xC3\xA9nmor", false}, SlugCase{std::string("ab\0", 3), false}),
    [](const ::testing::TestParamInfo<SlugCase>& row) {
        return testing::rowName(row.index, row.param.slug);
    });

// One payload text with either the binding it yields or the error it raises. A payload can also
// yield neither: a blank one parses to no value, which stands for a slot without a partner.
struct PayloadCase {
    const char* name;
    std::string payload;
    std::optional<SourceBinding> binding;
    // Empty: the payload parses. Otherwise the exact message, or, for the JSON library's own
    // errors, a part of it.
    std::string error = {};
    // Set to false where the JSON library writes the message, since the row then quotes just the
    // part that tells the kind of error.
    bool exactError = true;
};

void PrintTo(const PayloadCase& row, std::ostream* out) {
    *out << row.name;
}

class ParseSourceBindingPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

// When a payload breaks several rules, the first one decides the message: schema, then mode, then
// slug.
TEST_P(ParseSourceBindingPayloadTest, AppliesTheRulesInOrder) {
    const PayloadCase& c = GetParam();
    // Success rows call the parser outside any try block, so an unexpected exception fails the
    // test by itself.
    if (c.error.empty()) {
        EXPECT_EQ(parseSourceBindingPayload(c.payload), c.binding);
        return;
    }
    try {
        const std::optional<SourceBinding> binding = parseSourceBindingPayload(c.payload);
        // Reached when the parser returned although an error was due; the returned value is
        // printed to show what was accepted.
        FAIL() << "expected an error, got " << ::testing::PrintToString(binding);
    } catch (const std::exception& error) {
        if (c.exactError) {
            EXPECT_EQ(std::string(error.what()), c.error);
        } else {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
}

// Adds nothing but the braces. The caller supplies the commas between members and must not leave
// one at the end, because that would be a parse error and hide the rule under test.
std::string document(const std::string& members) {
    return "{" + members + "}";
}

// This text and the next end in a comma so that another member can follow. The row without a slug
// cuts the comma off again with substr.
const std::string schema1 = "\"schemaVersion\":1,";
const std::string mode = "\"distributionMode\":\"single_partner\",";
const std::string unsupportedSchema = "unsupported launcher source schema";
const std::string unsupportedMode = "unsupported launcher source distribution mode";
const std::string invalidSlug = "invalid launcher source partner slug";

// White space is trimmed before the JSON parser sees the text: vertical tab and form feed around a
// document are accepted, though JSON itself does not allow them. In the wrap-round rows,
// 4294967297 is 2^32 + 1 and -4294967295 is -2^32 + 1, so the low 32 bits of both are 1 and a
// plain cast would let them pass. A missing member counts as an unsupported value, whereas one of
// the wrong type, such as a null slug, raises the library's type error.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSourceBindingPayloadTest,
    ::testing::Values(
        PayloadCase{"AsBuilt", brenmorDocument + std::string(413, ' '), brenmor},
        PayloadCase{"ClearedSlot", std::string(512, ' '), std::nullopt},
        PayloadCase{"Empty", "", std::nullopt}, PayloadCase{"OnlyWhiteSpace", " \t\n\v\f\r ", std::nullopt},
        PayloadCase{"WhiteSpaceAround", "\r\n\t" + brenmorDocument + "\v\f", brenmor},
        PayloadCase{"OtherMembersIgnored",
                    document(schema1 + mode + "\"lockedPartnerSlug\":\"acme\",\"extra\":{\"x\":[1]}"),
                    SourceBinding{"single_partner", "acme"}},
        PayloadCase{"ModeAndSlugNormalized",
                    document(schema1 + "\"distributionMode\":\" Single_PARTNER\\t\",\"lockedPartnerSlug\":\" "
                                       "Brenmor \""),
                    brenmor},
        // A boolean or a fraction converts to a whole number.
        PayloadCase{"SchemaTrue", document("\"schemaVersion\":true," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    SourceBinding{"single_partner", "ab"}},
        PayloadCase{"SchemaFraction",
                    document("\"schemaVersion\":1.5," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    SourceBinding{"single_partner", "ab"}},
        PayloadCase{"SchemaMissing", document(mode + "\"lockedPartnerSlug\":\"ab\""), std::nullopt,
                    unsupportedSchema},
        PayloadCase{"SchemaTwo", document("\"schemaVersion\":2," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedSchema},
        PayloadCase{"SchemaFalse",
                    document("\"schemaVersion\":false," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedSchema},
        // Outside 32 bits there is no value to convert to, so nothing wraps round to 1.
        PayloadCase{"SchemaHugeFloat",
                    document("\"schemaVersion\":1e300," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedSchema},
        PayloadCase{"SchemaWrapsToOne",
                    document("\"schemaVersion\":4294967297," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedSchema},
        PayloadCase{"SchemaNegativeWrapsToOne",
                    document("\"schemaVersion\":-4294967295," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedSchema},
        PayloadCase{"SchemaNegative",
                    document("\"schemaVersion\":-1," + mode + "\"lockedPartnerSlug\":\"ab\""), std::nullopt,
                    unsupportedSchema},
        PayloadCase{"SchemaText",
                    document("\"schemaVersion\":\"1\"," + mode + "\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, "type must be number, but is string", false},
        // The schema is checked before anything else is looked at.
        PayloadCase{"SchemaBeforeMode", document("\"schemaVersion\":3,\"distributionMode\":7"), std::nullopt,
                    unsupportedSchema},
        PayloadCase{"ModeMissing", document(schema1 + "\"lockedPartnerSlug\":\"ab\""), std::nullopt,
                    unsupportedMode},
        PayloadCase{"ModeOther",
                    document(schema1 + "\"distributionMode\":\"multi_partner\",\"lockedPartnerSlug\":\"ab\""),
                    std::nullopt, unsupportedMode},
        PayloadCase{"ModeInnerSpace", document(schema1 + "\"distributionMode\":\"single partner\""),
                    std::nullopt, unsupportedMode},
        PayloadCase{"ModeNumber", document(schema1 + "\"distributionMode\":1"), std::nullopt,
                    "type must be string, but is number", false},
        PayloadCase{"ModeBeforeSlug",
                    document(schema1 + "\"distributionMode\":\"x\",\"lockedPartnerSlug\":5"), std::nullopt,
                    unsupportedMode},
        PayloadCase{"SlugMissing", document(schema1 + mode.substr(0, mode.size() - 1)), std::nullopt,
                    invalidSlug},
        PayloadCase{"SlugTooShort", document(schema1 + mode + "\"lockedPartnerSlug\":\"a\""), std::nullopt,
                    invalidSlug},
        PayloadCase{"SlugWithDot", document(schema1 + mode + "\"lockedPartnerSlug\":\"bren.mor\""),
                    std::nullopt, invalidSlug},
        PayloadCase{"SlugNull", document(schema1 + mode + "\"lockedPartnerSlug\":null"), std::nullopt,
                    "type must be string, but is null", false},
        PayloadCase{"NotJson", "{\"schemaVersion\":1,", std::nullopt, "parse_error", false},
        PayloadCase{"CommentsAreNotJson", "/* partner */" + brenmorDocument, std::nullopt, "parse_error",
                    false},
        PayloadCase{"NotAnObject", "[1, 2]", std::nullopt, "cannot use value() with array", false},
        PayloadCase{"AString", "\"brenmor\"", std::nullopt, "cannot use value() with string", false}),
    caseName<PayloadCase>);

// A whole argument list and the binding read from it. An incomplete or invalid pair gives no value
// rather than an exception, so the caller can turn to the embedded slot.
struct CommandLineCase {
    const char* name;
    std::vector<std::wstring> arguments;
    std::optional<SourceBinding> binding;
};

void PrintTo(const CommandLineCase& row, std::ostream* out) {
    *out << row.name;
}

class CommandLineSourceBindingTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineSourceBindingTest, NeedsAValidModeAndSlug) {
    EXPECT_EQ(readCommandLineSourceBinding(GetParam().arguments), GetParam().binding);
}

// The equals sign belongs to the option, so a value passed as the next argument is not picked up.
const std::wstring modeOption = L"--partner-source-distribution-mode=";
const std::wstring slugOption = L"--partner-source-locked-partner-slug=";
// The first half of a UTF-16 pair without its second half. Windows can pass such an argument, but
// it has no valid UTF-8 form.
const std::wstring loneSurrogate(1, static_cast<wchar_t>(0xD800));

// The last occurrence of each option counts, whether valid or not: "brenmor" followed by "x" gives
// no binding, because a slug of one character is too short, while the reverse order gives brenmor.
// An empty later mode also replaces a valid one. Values are trimmed at the ends and lowered before
// the check, but a space inside a slug makes it invalid. Broken UTF-16 spoils the binding if it is
// in the slug, not if it is in an unrelated argument.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSourceBindingTest,
    ::testing::Values(
        CommandLineCase{"NoArguments", {}, std::nullopt},
        CommandLineCase{"ModeAndSlug", {modeOption + L"single_partner", slugOption + L"brenmor"}, brenmor},
        CommandLineCase{"SlugFirstAmongOthers",
                        {L"--client", slugOption + L"brenmor", L"x y", modeOption + L"single_partner"},
                        brenmor},
        CommandLineCase{"MixedCaseModeAndPaddedCapitalSlug",
                        {modeOption + L"  Single_PARTNER ", slugOption + L" Brenmor\t"},
                        brenmor},
        CommandLineCase{"OnlyTheSlug", {slugOption + L"brenmor"}, std::nullopt},
        CommandLineCase{"OnlyTheMode", {modeOption + L"single_partner"}, std::nullopt},
        CommandLineCase{"OtherMode", {modeOption + L"open", slugOption + L"brenmor"}, std::nullopt},
        CommandLineCase{
            "InvalidSlug", {modeOption + L"single_partner", slugOption + L"-brenmor"}, std::nullopt},
        CommandLineCase{
            "SlugWithInnerSpace", {modeOption + L"single_partner", slugOption + L"bren mor"}, std::nullopt},
        CommandLineCase{"LaterSlugReplacesAValidOne",
                        {modeOption + L"single_partner", slugOption + L"brenmor", slugOption + L"x"},
                        std::nullopt},
        CommandLineCase{"LaterSlugRepairsAnInvalidOne",
                        {modeOption + L"single_partner", slugOption + L"x", slugOption + L"brenmor"},
                        brenmor},
        CommandLineCase{"LaterModeReplaces",
                        {modeOption + L"single_partner", slugOption + L"brenmor", modeOption + L""},
                        std::nullopt},
        // The option names themselves are compared exactly.
        CommandLineCase{"UpperCaseOptionName",
                        {L"--PARTNER-SOURCE-DISTRIBUTION-MODE=single_partner", slugOption + L"brenmor"},
                        std::nullopt},
        CommandLineCase{"ValueAsSeparateArgument",
                        {L"--partner-source-distribution-mode", L"single_partner", slugOption + L"brenmor"},
                        std::nullopt},
        CommandLineCase{"PaddedOptionName",
                        {L" " + modeOption + L"single_partner", slugOption + L"brenmor"},
                        std::nullopt},
        CommandLineCase{"ProfileIsNotRead",
                        {L"--partner-source-profile=partner-brenmor", slugOption + L"brenmor"},
                        std::nullopt},
        CommandLineCase{
            "NonAsciiSlug", {modeOption + L"single_partner", slugOption + L"br\u00e9nmor"}, std::nullopt},
        CommandLineCase{"LoneSurrogateInSlug",
                        {modeOption + L"single_partner", slugOption + L"ab" + loneSurrogate},
                        std::nullopt},
        CommandLineCase{"LoneSurrogateElsewhere",
                        {loneSurrogate, modeOption + L"single_partner", slugOption + L"brenmor"},
                        brenmor}),
    caseName<CommandLineCase>);

// Gives each test a directory named after it and a log of its own, so the full list of logged
// lines can be compared. scratch_ must be declared before log_: the log's path is built from it,
// and the logger is destroyed first.
class SourceBindingFileTest : public ::testing::Test {
protected:
    ScratchDirectory scratch_{"binding-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    Logger log_{scratch_.path() / "logs" / "rar-izovezur.elog"};

    // With the default name a second call in the same test overwrites the first file and returns
    // the same path. Finish with one content before asking for the next, or pass another name.
    fs::path executable(const std::string& content, const std::string& name = "RARIzovezur.exe") {
        const fs::path path = scratch_.path() / name;
        writeFile(path, content);
        return path;
    }
};

TEST(SourceBindingArgumentsTest, ModeSlugAndProfileInThatOrder) {
    // The profile is derived from the slug: "partner-" and "brenmor" give "partner-brenmor".
    EXPECT_EQ(sourceBindingArguments(brenmor),
              (std::vector<std::wstring>{L"--partner-source-distribution-mode=single_partner",
                                         L"--partner-source-locked-partner-slug=brenmor",
                                         L"--partner-source-profile=partner-brenmor"}));
}

// The arguments before and after the binding is added. Their order is compared too, so a row also
// shows that the given ones keep their places at the front.
struct AppendCase {
    const char* name;
    std::vector<std::wstring> given;
    std::vector<std::wstring> expected;
};

void PrintTo(const AppendCase& row, std::ostream* out) {
    *out << row.name;
}

class AppendSourceBindingArgumentsTest : public ::testing::TestWithParam<AppendCase> {
protected:
    // The parameter is already set when the fixture is constructed, so it can be used in an
    // initialiser. Row names are unique in the table, which gives every row a fresh log.
    ScratchDirectory scratch_{"append-" + std::string(GetParam().name)};
    Logger log_{scratch_.path() / "rar-izovezur.elog"};
};

const std::wstring modeArgument = L"--partner-source-distribution-mode=single_partner";
const std::wstring slugArgument = L"--partner-source-locked-partner-slug=brenmor";
const std::wstring profileArgument = L"--partner-source-profile=partner-brenmor";

TEST_P(AppendSourceBindingArgumentsTest, AddsOnlyWhatIsMissingAndSaysSo) {
    EXPECT_EQ(appendSourceBindingArguments(GetParam().given, brenmor, log_), GetParam().expected);
    // The same single line is expected for all rows, even for AllPresent, where no argument is
    // added.
    EXPECT_EQ(loggedLines(log_),
              std::vector<std::string>{"[INFO] using launcher source binding for partner 'brenmor'"});
}

// Each of the three options is looked for separately, by its name up to and including the equals
// sign, and the missing ones go to the end in the order mode, slug, profile. The value found is
// not compared with the binding: a user's "my-profile" or an empty profile is enough to keep the
// derived one out.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendSourceBindingArgumentsTest,
    ::testing::Values(
        AppendCase{"NothingGiven", {}, {modeArgument, slugArgument, profileArgument}},
        AppendCase{"AfterTheOtherArguments",
                   {L"--client-option", L"two words"},
                   {L"--client-option", L"two words", modeArgument, slugArgument, profileArgument}},
        // The user's profile stays as it is and is not given twice.
        AppendCase{"UserProfileKept",
                   {L"--partner-source-profile=my-profile"},
                   {L"--partner-source-profile=my-profile", modeArgument, slugArgument}},
        AppendCase{"EmptyUserProfileKept",
                   {L"--partner-source-profile="},
                   {L"--partner-source-profile=", modeArgument, slugArgument}},
        // The options a command-line binding came from, written the user's way, are not repeated.
        AppendCase{"UserSpellingKept",
                   {L"--partner-source-distribution-mode= Single_Partner",
                    L"--partner-source-locked-partner-slug=Brenmor"},
                   {L"--partner-source-distribution-mode= Single_Partner",
                    L"--partner-source-locked-partner-slug=Brenmor", profileArgument}},
        AppendCase{"AllPresent",
                   {profileArgument, slugArgument, modeArgument},
                   {profileArgument, slugArgument, modeArgument}},
        // Only an exact prefix counts as present.
        AppendCase{"OtherCaseIsAnotherOption",
                   {L"--PARTNER-SOURCE-PROFILE=x", L"--partner-source-profile"},
                   {L"--PARTNER-SOURCE-PROFILE=x", L"--partner-source-profile", modeArgument, slugArgument,
                    profileArgument}}),
    caseName<AppendCase>);

// The given list holds a mode without a slug, which shows that a half-given binding is passed on
// and not completed.
TEST_F(SourceBindingFileTest, WithoutABindingTheArgumentsStayAndNothingIsLogged) {
    const std::vector<std::wstring> given = {L"--client-option", modeArgument};
    EXPECT_EQ(appendSourceBindingArguments(given, std::nullopt, log_), given);
    EXPECT_TRUE(loggedLines(log_).empty());
}

// The payload goes into a full image, so it may have at most 512 bytes. The messages are the
// complete log: a blank slot is an ordinary state and logs nothing, while a refused one leaves a
// warning.
struct EmbeddedCase {
    const char* name;
    std::string payload;
    std::optional<SourceBinding> binding;
    std::vector<std::string> messages;
};

void PrintTo(const EmbeddedCase& row, std::ostream* out) {
    *out << row.name;
}

// Takes the parameter through WithParamInterface because the file fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class EmbeddedSourceBindingTest : public SourceBindingFileTest,
                                  public ::testing::WithParamInterface<EmbeddedCase> {};

TEST_P(EmbeddedSourceBindingTest, ReadsTheSlotOfTheFile) {
    const fs::path file = executable(image(GetParam().payload));
    EXPECT_EQ(readEmbeddedSourceBinding(file, log_), GetParam().binding);
    EXPECT_EQ(loggedLines(log_), GetParam().messages);
}

// The payload errors that the parser throws do not leave this function: their text is put behind a
// fixed prefix in the log and the launcher goes on without a binding.
INSTANTIATE_TEST_SUITE_P(
    Table, EmbeddedSourceBindingTest,
    ::testing::Values(
        EmbeddedCase{"AsBuilt",
                     brenmorDocument,
                     brenmor,
                     {"[INFO] loaded embedded launcher source binding for partner 'brenmor'"}},
        EmbeddedCase{"Cleared", "", std::nullopt, {}},
        EmbeddedCase{
            "OtherSchema",
            "{\"schemaVersion\":2,\"distributionMode\":\"single_partner\",\"lockedPartnerSlug\":\"ab\"}",
            std::nullopt,
            {"[WARN] ignored embedded launcher source binding: unsupported launcher source schema"}},
        EmbeddedCase{"OtherMode",
                     "{\"schemaVersion\":1,\"distributionMode\":\"all\"}",
                     std::nullopt,
                     {"[WARN] ignored embedded launcher source binding: unsupported launcher source "
                      "distribution mode"}},
        EmbeddedCase{
            "InvalidSlug",
            "{\"schemaVersion\":1,\"distributionMode\":\"single_partner\",\"lockedPartnerSlug\":\"_x\"}",
            std::nullopt,
            {"[WARN] ignored embedded launcher source binding: invalid launcher source partner slug"}}),
    caseName<EmbeddedCase>);

// A file without a slot is silent, but broken JSON and an unreadable file each add one warning.
// The calls run in that order, so messages[0] is about the JSON and messages[1] about the missing
// file.
TEST_F(SourceBindingFileTest, EmbeddedReadTellsWhyItIgnoredTheSlot) {
    EXPECT_EQ(readEmbeddedSourceBinding(executable(imageHead + imageTail), log_), std::nullopt);
    EXPECT_TRUE(loggedLines(log_).empty());

    EXPECT_EQ(readEmbeddedSourceBinding(executable(image("{\"schemaVersion\":")), log_), std::nullopt);
    EXPECT_EQ(readEmbeddedSourceBinding(scratch_.path() / "missing.exe", log_), std::nullopt);
    const std::vector<std::string> messages = loggedLines(log_);
    ASSERT_EQ(messages.size(), 2u);
    const std::string prefix = "[WARN] ignored embedded launcher source binding: ";
    EXPECT_TRUE(messages[0].starts_with(prefix + "[json.exception.parse_error")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with(prefix)) << messages[1];
    // The system's wording is not fixed, so the test asks just for some text after the prefix.
    EXPECT_GT(messages[1].size(), prefix.size()) << "the read error is named";
}

TEST_F(SourceBindingFileTest, CommandLineWinsAndTheSlotIsThenNotRead) {
    // The slot would give another partner, and a slot that cannot be read would leave a warning.
    const fs::path acme = executable(image(sourceBindingDocument("acme")));
    // Mixed case and padding are used on purpose: the expected result is the normalised binding,
    // not the text as typed.
    const std::vector<std::wstring> arguments = {L"--partner-source-distribution-mode=SINGLE_partner",
                                                 L"--partner-source-locked-partner-slug= Brenmor "};
    EXPECT_EQ(resolveSourceBinding(acme, arguments, log_), brenmor);
    EXPECT_EQ(resolveSourceBinding(scratch_.path() / "missing.exe", arguments, log_), brenmor);
    // One information line per call and nothing else. An attempt to read the missing file would
    // have shown up here as a warning.
    EXPECT_EQ(loggedLines(log_),
              (std::vector<std::string>{
                  "[INFO] loaded launcher source binding from command line for partner 'brenmor'",
                  "[INFO] loaded launcher source binding from command line for partner 'brenmor'"}));
}

TEST_F(SourceBindingFileTest, WithoutAValidCommandLineBindingTheSlotDecides) {
    const fs::path acme = executable(image(sourceBindingDocument("acme")));
    // A slug without a mode is no binding, so the slot's "acme" is returned and the typed
    // "brenmor" has no effect. This check must come before the next one, which overwrites the same
    // file with a blank slot.
    EXPECT_EQ(resolveSourceBinding(acme, {L"--partner-source-locked-partner-slug=brenmor"}, log_),
              (SourceBinding{"single_partner", "acme"}));
    EXPECT_EQ(
        resolveSourceBinding(executable(image("")), {L"--partner-source-locked-partner-slug=brenmor"}, log_),
        std::nullopt);
    // The single line comes from the first call; finding no binding in either place is not logged.
    EXPECT_EQ(loggedLines(log_),
              std::vector<std::string>{"[INFO] loaded embedded launcher source binding for partner 'acme'"});
}

TEST_F(SourceBindingFileTest, ClearingBlanksOnlyThePayloadAreaAndKeepsTheHash) {
    const fs::path file = executable(image(brenmorDocument));
    // Taken before the file changes, so the later comparison shows that a launcher hashes the same
    // with and without its partner.
    const std::string hashBefore = launcherHashWithoutBinding(file);

    clearSourceBinding(file, log_);
    const std::string cleared = readFile(file);
    // image("") is the same file with 512 spaces as its payload, so this one comparison covers the
    // blanked area and every byte around it.
    EXPECT_EQ(cleared, image(""));
    EXPECT_EQ(cleared.size(), image(brenmorDocument).size());
    EXPECT_EQ(launcherHashWithoutBinding(file), hashBefore);
    EXPECT_EQ(readEmbeddedSourceBinding(file, log_), std::nullopt);

    // Clearing a slot that is already blank leaves the file as it is and logs nothing, so it can
    // be repeated on each installation.
    clearSourceBinding(file, log_);
    EXPECT_EQ(readFile(file), cleared);
    EXPECT_TRUE(loggedLines(log_).empty());
}

TEST_F(SourceBindingFileTest, ClearingAReadOnlyFileWorks) {
    const fs::path file = executable(image(brenmorDocument));
    // Without any write permission the file carries the read-only attribute on Windows, and
    // opening it for writing would fail unless the clearing deals with that first.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    clearSourceBinding(file, log_);
    // Gives the permissions back whatever state the clearing left them in, since Windows refuses
    // to delete a file that is still read-only.
    fs::permissions(file, fs::perms::owner_all);
    EXPECT_EQ(readFile(file), image(""));
    EXPECT_TRUE(loggedLines(log_).empty());
}

TEST_F(SourceBindingFileTest, ClearingLeavesAFileWithoutASlotAlone) {
    // A begin marker alone is not a slot. Blanking from there without an end to stop at would
    // destroy the image's tail.
    const std::string content = imageHead + beginMarker + "no end marker" + imageTail;
    const fs::path file = executable(content);
    clearSourceBinding(file, log_);
    EXPECT_EQ(readFile(file), content);
    EXPECT_TRUE(loggedLines(log_).empty());
}

// Clearing reports a failure as a warning, not as an exception, and it must not create the file it
// was asked to change.
TEST_F(SourceBindingFileTest, ClearingAMissingFileWarnsAndGoesOn) {
    const fs::path missing = scratch_.path() / "missing.exe";
    clearSourceBinding(missing, log_);
    EXPECT_FALSE(fs::exists(missing));
    const std::vector<std::string> messages = loggedLines(log_);
    ASSERT_EQ(messages.size(), 1u);
    const std::string prefix = "[WARN] could not clear installed launcher source binding: ";
    EXPECT_TRUE(messages[0].starts_with(prefix)) << messages[0];
    EXPECT_GT(messages[0].size(), prefix.size());
}

TEST_F(SourceBindingFileTest, HashIgnoresThePartnerButNotTheRestOfTheFile) {
    const std::string hash = launcherHashWithoutBinding(executable(image(brenmorDocument)));
    // SHA-256 gives 32 bytes, written as 64 lower-case hexadecimal digits.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
    // The "acme" document is 3 bytes shorter than the one for "brenmor", and the next payload is
    // no document at all. Both give the same hash, so the area is found by its markers and its
    // content is not parsed.
    EXPECT_EQ(launcherHashWithoutBinding(executable(image(sourceBindingDocument("acme")))), hash);
    EXPECT_EQ(launcherHashWithoutBinding(executable(image("garbage, not even JSON"))), hash);
    std::string changedTail = image(brenmorDocument);
    // Flips the lowest bit of the last byte, turning the final "e" into "d". A single bit outside
    // the payload area must change the hash.
    changedTail.back() ^= 1;
    EXPECT_NE(launcherHashWithoutBinding(executable(changedTail)), hash);
    // Without a slot the bytes are hashed as they are: SHA-256 of "abc".
    EXPECT_EQ(launcherHashWithoutBinding(executable("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A hash cannot be replaced by a warning, so here, unlike in reading or clearing, the failure
    // reaches the caller.
    EXPECT_ANY_THROW(launcherHashWithoutBinding(scratch_.path() / "missing.exe"));
}

TEST_F(SourceBindingFileTest, WritingAPayloadKeepsSizeAndEveryOtherByte) {
    const fs::path file = executable(image(""));
    writeSourceBindingPayload(file, sourceBindingDocument("acme"));
    // The expected image is padded with spaces by slot, so this also checks that the writer fills
    // the rest of the area: 96 bytes of document and 416 spaces.
    EXPECT_EQ(readFile(file), image(sourceBindingDocument("acme")));
    EXPECT_EQ(readEmbeddedSourceBinding(file, log_), (SourceBinding{"single_partner", "acme"}));

    // Exactly the area's size fits; a byte more is refused and changes nothing.
    const std::string full(512, '7');
    // The writer takes any text of a fitting size; it does not check that the payload is a valid
    // document.
    writeSourceBindingPayload(file, full);
    EXPECT_EQ(readFile(file), image(full));
    EXPECT_THROW(writeSourceBindingPayload(file, std::string(513, '8')), std::runtime_error);
    // Still the sevens of the previous write, so the size is checked before the first byte is
    // written.
    EXPECT_EQ(readFile(file), image(full));

    const std::string noSlot = imageHead + imageTail;
    const fs::path other = executable(noSlot, "other.exe");
    // A file without a slot is an error for the writer, whereas clearing passes over it silently:
    // the caller has to learn that the partner was not stored.
    EXPECT_THROW(writeSourceBindingPayload(other, brenmorDocument), std::runtime_error);
    EXPECT_EQ(readFile(other), noSlot);
}

} // namespace
} // namespace vev::launcher
