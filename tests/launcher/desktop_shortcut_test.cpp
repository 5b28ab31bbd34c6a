#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <shobjidl.h>

#include "desktop_shortcut.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScratchDirectory;

// Releases a COM interface the reading code below obtained.
template <typename Interface> struct Released {
    // Null until a call fills it through put(); from then on it holds one reference, which the
    // destructor gives back.
    Interface* pointer = nullptr;
    Released() = default;
    // Two copies of one pointer would each call Release for a single reference, so copying is
    // ruled out.
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
    ~Released() {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    // Hands the raw pointer's address to COM calls that return an interface through void**.
    // Nothing is released first, so fill each object once: a second fill would lose the earlier
    // reference.
    void** put() { return reinterpret_cast<void**>(&pointer); }
    Interface* operator->() const { return pointer; }
};

// What a shortcut file holds, read back the way the shell reads it.
struct ShortcutContents {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring arguments;
    std::wstring description;
    // Starts as a failure, so a property store that could not be opened is not mistaken for one
    // that was read and found empty.
    HRESULT identityRead = E_FAIL;
    VARTYPE identityType = VT_EMPTY;
    std::wstring identity;
};

// Wine's shell link accepts properties and keeps none: its property store answers every read with
// E_NOTIMPL and writes nothing into the file. Under Wine the identity is only checked where it is
// handed over (SetShortcutAppUserModelIdTest); on Windows it is read back from the file as well.
bool runningUnderWine() {
    // ntdll.dll is loaded in every Windows process, so looking up its handle is enough and there
    // is no reference to give back. Wine's copy exports wine_get_version, and that export is the
    // sign looked for.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The check is skipped only when both conditions hold. E_NOTIMPL on real Windows still fails, and
// so does a different error under Wine; a read that succeeds under Wine is compared like one on
// Windows.
void expectIdentity(const ShortcutContents& contents, const std::wstring& expected) {
    if (contents.identityRead == E_NOTIMPL && runningUnderWine()) {
        return;
    }
    // A failed ASSERT leaves this helper only. The calling test is marked as failed but carries on
    // with its next line.
    ASSERT_EQ(contents.identityRead, S_OK);
    EXPECT_EQ(contents.identityType, VT_LPWSTR);
    EXPECT_EQ(contents.identity, expected);
}

ShortcutContents readShortcut(const fs::path& shortcut) {
    // A thread already in a single-threaded apartment gets S_FALSE, which counts as success and
    // needs its own CoUninitialize, so both cases share one path. A thread in the multithreaded
    // apartment is refused, and the throw then has no initialisation to undo.
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(initialized)) {
        throw std::runtime_error("test could not initialize COM");
    }
    ShortcutContents contents;
    {
        // When the reading succeeds, this block closes before CoUninitialize runs, so the three
        // interfaces are released while COM is still up.
        Released<IShellLinkW> link;
        Released<IPersistFile> file;
        Released<IPropertyStore> store;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    link.put())) ||
            FAILED(link->QueryInterface(IID_IPersistFile, file.put())) ||
            FAILED(file->Load(shortcut.c_str(), STGM_READ))) {
            CoUninitialize();
            throw std::runtime_error("test could not load " + toUtf8(shortcut.wstring()));
        }
        std::wstring buffer(32768, L'\0');
        // Copies up to the first null, then clears the buffer. The getters' results are not
        // checked, so without the clearing a getter that wrote nothing would seem to return the
        // text of the field read before it.
        const auto take = [&buffer](std::wstring& into) {
            into.assign(buffer.c_str());
            std::fill(buffer.begin(), buffer.end(), L'\0');
        };
        // SLGP_RAWPATH returns the path as stored, with environment variables left unexpanded, so
        // the comparison sees what was written.
        link->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, SLGP_RAWPATH);
        take(contents.target);
        link->GetWorkingDirectory(buffer.data(), static_cast<int>(buffer.size()));
        take(contents.workingDirectory);
        link->GetArguments(buffer.data(), static_cast<int>(buffer.size()));
        take(contents.arguments);
        link->GetDescription(buffer.data(), static_cast<int>(buffer.size()));
        take(contents.description);
        if (SUCCEEDED(link->QueryInterface(IID_IPropertyStore, store.put()))) {
            PROPVARIANT value{};
            contents.identityRead = store->GetValue(PKEY_AppUserModel_ID, &value);
            if (SUCCEEDED(contents.identityRead)) {
                contents.identityType = value.vt;
                // A property that was never set also reads as S_OK, but with type VT_EMPTY. The
                // type is therefore recorded on its own, and the text is taken only from a wide
                // string.
                if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
                    contents.identity = value.pwszVal;
                }
            }
            // Frees the string the store allocated, after it has been copied. The value starts
            // zeroed, which is VT_EMPTY, and clearing that does nothing, so the call also fits a
            // failed read.
            PropVariantClear(&value);
        }
    }
    CoUninitialize();
    return contents;
}

std::vector<fs::path> filesIn(const fs::path& directory) {
    std::vector<fs::path> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename());
    }
    // A directory iterator gives its entries in no fixed order; sorting lets the tests compare the
    // result with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// CO_E_NOTINITIALIZED when the calling thread is in no apartment.
HRESULT apartmentOfThisThread(APTTYPE& type) {
    // CoGetApartmentType requires a place for the qualifier too; only the type is passed on to the
    // caller.
    APTTYPEQUALIFIER qualifier{};
    return CoGetApartmentType(&type, &qualifier);
}

// The row x1y-2z shows what starts a word. The x is raised, the y after the digit 1 is not, and
// the 2 takes the initial's place in the second word, so the z stays small as well.
TEST(PartnerDisplayNameTest, WordsAreCapitalisedAndSeparatorsBecomeSpaces) {
    const struct {
        std::string slug;
        std::string expected;
    } cases[] = {
        {"brenmor", "Brenmor"},
        {"north-star_games", "North Star Games"},
        {"ab", "Ab"},
        // A digit starts a word without being changed; the letters after it stay as they are.
        {"9lives-club", "9lives Club"},
        {"x1y-2z", "X1y 2z"},
        // Only the initial is raised, never lowered elsewhere.
        {"mIxed-CASE", "MIxed CASE"},
        // Separators at the ends turn into white space, which is trimmed; doubled ones stay two.
        {"ab-", "Ab"},
        {"_ab_", "Ab"},
        {"a--b", "A  B"},
        // Nothing left after trimming: the slug is shown unchanged.
        {"--", "--"},
        {"", ""},
        // Bytes beyond ASCII are copied and end no word.
        {"caf\xC3\xA9-b", "Caf\xC3\xA9 B"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(partnerDisplayName(testCase.slug), testCase.expected) << testCase.slug;
    }
}

// The slug enters the identity as it stands, dash and underscore included, whereas the display
// name turns both into spaces.
TEST(ApplicationUserModelIdTest, PartnerIdentityExtendsTheGenericOne) {
    EXPECT_EQ(applicationUserModelId(std::nullopt), L"ZEZErerud.Edivuro.Riza");
    EXPECT_EQ(applicationUserModelId(SourceBinding{"single_partner", "brenmor"}),
              L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
    EXPECT_EQ(applicationUserModelId(SourceBinding{"single_partner", "north-star_games"}),
              L"ZEZErerud.Edivuro.Riza.Partner.north-star_games");
}

TEST(SetProcessAppUserModelIdTest, TheProcessCarriesTheIdentityAndNothingIsWarned) {
    ScratchDirectory scratch("set-process-identity");
    Logger log(scratch.path() / "launcher.elog");
    // The identity belongs to the whole process, so it stays set after this test has ended.
    setProcessAppUserModelId(SourceBinding{"single_partner", "brenmor"}, log);
    EXPECT_THAT(log.sessionExcerpt(), Not(HasSubstr("[WARN]")));

    // Wine takes the identity and does not give it back (E_NOTIMPL); Windows does.
    wchar_t* identity = nullptr;
    const HRESULT read = GetCurrentProcessExplicitAppUserModelID(&identity);
    // The system allocates the string and the caller has to free it, so it is copied first. If the
    // read fails, the pointer is still null, which gives an empty value here and is accepted by
    // CoTaskMemFree.
    const std::wstring value = identity != nullptr ? identity : L"";
    CoTaskMemFree(identity);
    if (read == E_NOTIMPL && runningUnderWine()) {
        return;
    }
    ASSERT_EQ(read, S_OK);
    EXPECT_EQ(value, L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
}

TEST(DesktopDirectoryTest, IsAnExistingFolder) {
    const fs::path desktop = desktopDirectory();
    ASSERT_FALSE(desktop.empty());
    EXPECT_TRUE(desktop.is_absolute()) << desktop;
    EXPECT_TRUE(fs::is_directory(desktop)) << desktop;
}

// Prepares a target whose folder name has a space and accented letters, so a path that loses
// characters on its way into the shortcut shows up. The members build on each other: scratch_ has
// to be declared first and targetDir_ before target_, since members are initialised in the order
// of their declaration.
class CreateShellShortcutTest : public ::testing::Test {
protected:
    CreateShellShortcutTest() {
        fs::create_directories(targetDir_);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test uses it. The target only has to exist; nothing here starts it.
        std::ofstream(target_, std::ios::binary) << "MZ";
    }

    ScratchDirectory scratch_{"create-shortcut"};
    const fs::path targetDir_ = scratch_.path() / L"Programas A\u00E7\u00E3o" / L"launcher";
    const fs::path target_ = targetDir_ / L"RARIzovezur.exe";
    const fs::path shortcut_ = scratch_.path() / L"Atalho \u00DCber.lnk";
};

TEST_F(CreateShellShortcutTest, EverythingWrittenIsReadBack) {
    const std::vector<std::wstring> arguments = {
        L"--partner-source-distribution-mode=single_partner",
        L"two words",
        L"",
        L"say \"hi\"",
        L"C:\\Saved Games\\",
        L"C:\\plain\\",
        L"a\u00E7\u00E3o",
    };
    createShellShortcut(shortcut_, target_, targetDir_, arguments, L"DUR Oziradu Zuvu - \u00C9dition",
                        L"ZEZErerud.Edivuro.Riza.Partner.brenmor");

    const ShortcutContents contents = readShortcut(shortcut_);
    EXPECT_EQ(contents.target, target_.wstring());
    EXPECT_EQ(contents.workingDirectory, targetDir_.wstring());
    EXPECT_EQ(contents.arguments, L"--partner-source-distribution-mode=single_partner \"two words\" \"\" "
                                  L"\"say \\\"hi\\\"\" \"C:\\Saved Games\\\\\" C:\\plain\\ a\u00E7\u00E3o");
    EXPECT_EQ(contents.description, L"DUR Oziradu Zuvu - \u00C9dition");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
}

TEST_F(CreateShellShortcutTest, NoArgumentsGiveAnEmptyArgumentText) {
    createShellShortcut(shortcut_, target_, targetDir_, {}, L"DUR Oziradu Zuvu", L"ZEZErerud.Edivuro.Riza");
    const ShortcutContents contents = readShortcut(shortcut_);
    EXPECT_EQ(contents.arguments, L"");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza");
}

TEST_F(CreateShellShortcutTest, UnwritablePlaceIsASaveFailure) {
    const fs::path inMissingFolder = scratch_.path() / L"no such folder" / L"x.lnk";
    try {
        createShellShortcut(inMissingFolder, target_, targetDir_, {}, L"d", L"ZEZErerud.Edivuro.Riza");
        // Reached only when the call returns normally. An exception of a type the handler does not
        // name also fails the test, because it leaves the test body.
        FAIL() << "no exception";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "could not save desktop shortcut");
    }
    // The failed save must not have created the missing folder along the way.
    EXPECT_FALSE(fs::exists(inMissingFolder.parent_path()));
}

// The launcher's threads are in no apartment: they get a single-threaded one for the call and are
// in none again after it.
TEST_F(CreateShellShortcutTest, ThreadWithoutComIsLeftWithoutCom) {
    // Both start with a value other than the one expected, so a reading that never took place
    // cannot pass.
    HRESULT before = S_OK;
    HRESULT after = S_OK;
    std::string failure;
    std::thread worker([&] {
        APTTYPE type{};
        before = apartmentOfThisThread(type);
        // An exception that leaves a thread's function ends the whole process, so it is kept as
        // text and compared after the join.
        try {
            createShellShortcut(shortcut_, target_, targetDir_, {L"--x"}, L"d", L"ZEZErerud.Edivuro.Riza");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        after = apartmentOfThisThread(type);
    });
    worker.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(before, CO_E_NOTINITIALIZED);
    EXPECT_EQ(after, CO_E_NOTINITIALIZED);
    EXPECT_EQ(readShortcut(shortcut_).arguments, L"--x");
}

// Code that put its thread into the multithreaded apartment cannot be moved out of it: the
// shortcut is written from there, and the thread stays in that apartment afterwards.
TEST_F(CreateShellShortcutTest, ThreadAlreadyInTheMultithreadedApartmentStillWritesTheShortcut) {
    HRESULT initialized = E_FAIL;
    HRESULT singleThreaded = S_OK;
    HRESULT afterCall = E_FAIL;
    APTTYPE typeAfterCall{};
    std::string failure;
    std::thread worker([&] {
        initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(initialized)) {
            return;
        }
        // The thread is set up so that the first initialisation the shortcut code tries is refused.
        singleThreaded = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        try {
            createShellShortcut(shortcut_, target_, targetDir_, {L"two words"}, L"from MTA",
                                L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Asked before CoUninitialize, which takes the thread out of its apartment. That one call
        // balances the one successful initialisation; the refused one did not count and must not
        // be undone.
        afterCall = apartmentOfThisThread(typeAfterCall);
        CoUninitialize();
    });
    worker.join();
    // The worker returns early when its initialisation fails, and the results below would then
    // mean nothing, so the test stops here in that case.
    ASSERT_TRUE(SUCCEEDED(initialized));
    EXPECT_EQ(singleThreaded, RPC_E_CHANGED_MODE);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(afterCall, S_OK);
    EXPECT_EQ(typeAfterCall, APTTYPE_MTA);

    // Read back on the test's own thread: readShortcut asks for a single-threaded apartment, which
    // the worker would have been refused.
    const ShortcutContents contents = readShortcut(shortcut_);
    EXPECT_EQ(contents.target, target_.wstring());
    EXPECT_EQ(contents.arguments, L"\"two words\"");
    EXPECT_EQ(contents.description, L"from MTA");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
}

// COM interfaces have no virtual destructor: their objects end through Release, never through a
// base pointer. These two live on the test's stack.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A property store that records what it is given and fails where told to.
class RecordingPropertyStore : public IPropertyStore {
public:
    // Each successful query adds a reference that the code under test has to give back. The tests
    // check for that by expecting a count of 0 at the end.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyStore)) {
            *object = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 0 and not at the customary 1, because the test owns the object. Release
    // only counts down and deletes nothing, as the object lives on the stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    // Setting a value does not need this method or the two after it. They are overridden because
    // the interface declares them pure virtual.
    HRESULT STDMETHODCALLTYPE GetCount(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY, PROPVARIANT*) override { return E_NOTIMPL; }
    // Records the call before returning the staged result, so a refused value still appears in
    // calls. The text is copied because the caller owns the PROPVARIANT and may free its string
    // once this returns.
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        calls.push_back("SetValue");
        setKey = key;
        setType = value.vt;
        if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
            setText = value.pwszVal;
        }
        return setResult;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        calls.push_back("Commit");
        return commitResult;
    }

    // A test stages a refusal by changing this or commitResult before the call; left alone, both
    // steps succeed.
    HRESULT setResult = S_OK;
    HRESULT commitResult = S_OK;
    long references = 0;
    // Kept in order of arrival, so comparing the list also checks that SetValue comes before
    // Commit.
    std::vector<std::string> calls;
    PROPERTYKEY setKey{};
    VARTYPE setType = VT_EMPTY;
    std::wstring setText;
};

// A shell link that only answers for its property store (none when store is null): Wine's own
// keeps no properties, so this is where the handed-over value can be seen.
class PropertyStoreLink : public IShellLinkW {
public:
    explicit PropertyStoreLink(RecordingPropertyStore* store) : store_(store) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // Counted before the request is examined, so refused queries count too and 0 means the
        // link was never asked for anything.
        ++queries;
        if (IsEqualIID(iid, IID_IPropertyStore) && store_ != nullptr) {
            // The store counts this reference itself, so a Release on the result reaches the store
            // and not the link.
            return store_->QueryInterface(iid, object);
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellLinkW)) {
            *object = static_cast<IShellLinkW*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // References to the link are not counted, since its scope in the test decides how long it
    // lives. The query above therefore hands out the link without calling AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetPath(LPWSTR, int, WIN32_FIND_DATAW*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR) override { return E_NOTIMPL; }

    int queries = 0;

private:
    // Borrowed, not owned. The tests declare the store before the link, so it is destroyed after
    // the link that points to it.
    RecordingPropertyStore* store_;
};

#pragma GCC diagnostic pop

// Turns the outcome into text that can be compared: the message of a runtime_error, or an empty
// string when nothing was thrown. An exception of an unrelated type passes through and fails the
// test.
std::string thrownBySetting(IShellLinkW* link, std::wstring_view identity) {
    try {
        setShortcutAppUserModelId(link, identity);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

TEST(SetShortcutAppUserModelIdTest, IdentityIsSetAsTextUnderTheAppUserModelKeyThenCommitted) {
    RecordingPropertyStore store;
    PropertyStoreLink link(&store);
    const std::wstring identity = L"ZEZErerud.Edivuro.Riza.Partner.north-star_games";

    EXPECT_EQ(thrownBySetting(&link, identity), "");

    EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue", "Commit"}));
    // {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, property 5: the key the shell groups windows by.
    const GUID appUserModel = {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}};
    // A property key is a format GUID and a number together, so both halves are checked. The GUID
    // is spelled out here so that the check does not lean on the header's PKEY_AppUserModel_ID.
    EXPECT_TRUE(IsEqualGUID(store.setKey.fmtid, appUserModel));
    EXPECT_EQ(store.setKey.pid, 5u);
    EXPECT_EQ(store.setType, VT_LPWSTR);
    EXPECT_EQ(store.setText, identity);
    // The query for the store raised the count to 1; 0 shows that this reference was given back.
    EXPECT_EQ(store.references, 0);
}

TEST(SetShortcutAppUserModelIdTest, EachRefusalIsItsOwnErrorAndTheStoreIsReleased) {
    const std::wstring identity = L"ZEZErerud.Edivuro.Riza";
    {
        // With no store behind it, the link answers the query with E_NOINTERFACE, so the failure
        // comes before there is a value to set.
        PropertyStoreLink withoutStore(nullptr);
        EXPECT_EQ(thrownBySetting(&withoutStore, identity), "could not open shortcut property store");
    }
    {
        RecordingPropertyStore store;
        store.setResult = E_ACCESSDENIED;
        PropertyStoreLink link(&store);
        EXPECT_EQ(thrownBySetting(&link, identity), "could not set shortcut AppUserModelID");
        // Nothing is committed after a refused value.
        EXPECT_EQ(store.calls, std::vector<std::string>{"SetValue"});
        EXPECT_EQ(store.references, 0);
    }
    {
        RecordingPropertyStore store;
        store.commitResult = STG_E_ACCESSDENIED;
        PropertyStoreLink link(&store);
        // A refused commit gives the same message as a refused value; the recorded calls tell the
        // two apart, with Commit present only here.
        EXPECT_EQ(thrownBySetting(&link, identity), "could not set shortcut AppUserModelID");
        EXPECT_EQ(store.calls, (std::vector<std::string>{"SetValue", "Commit"}));
        EXPECT_EQ(store.references, 0);
    }
}

TEST(SetShortcutAppUserModelIdTest, NullLinkOrEmptyIdentityDoesNothing) {
    EXPECT_EQ(thrownBySetting(nullptr, L"ZEZErerud.Edivuro.Riza"), "");
    RecordingPropertyStore store;
    PropertyStoreLink link(&store);
    EXPECT_EQ(thrownBySetting(&link, L""), "");
    // No query at all shows that the empty identity is turned away before the link is touched, not
    // after its store has been opened.
    EXPECT_EQ(link.queries, 0);
    EXPECT_TRUE(store.calls.empty());
}

// The launcher is installed below a local application-data folder; the desktop is a scratch
// folder, never the Wine user's.
class EnsureDesktopShortcutTest : public ::testing::Test {
protected:
    // Lays out the normal case: an executable in the launcher's folder and an empty desktop. Tests
    // of the failing cases take one of these away or put something in its place.
    EnsureDesktopShortcutTest() {
        fs::create_directories(paths_.launcherDir);
        std::ofstream(paths_.launcherExe, std::ios::binary) << "MZ";
        fs::create_directories(desktop_);
    }

    void ensure(const std::optional<SourceBinding>& binding) {
        ensureDesktopShortcut(paths_, binding, desktop_, log_);
    }

    // Puts a path into the form the log lines use, UTF-8 with forward slashes, so the expected
    // text can be joined from it.
    std::string generic(const fs::path& path) const { return toUtf8(path.generic_wstring()); }

    ScratchDirectory scratch_{"ensure-shortcut"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / L"Local App Data \u00E9");
    const fs::path desktop_ = scratch_.path() / L"\u00C1rea de Trabalho";
    const fs::path genericShortcut_ = desktop_ / L"DUR Oziradu Zuvu.lnk";
    const fs::path brenmorShortcut_ = desktop_ / L"DUR Oziradu Zuvu - Brenmor.lnk";
    const SourceBinding brenmor_{"single_partner", "brenmor"};
    // The log lies beside the desktop folder and not in it, so a listing of the desktop shows only
    // shortcuts. One logger serves the whole test, and its excerpt covers each call of ensure.
    Logger log_{scratch_.path() / "logs" / "launcher.elog"};
};

TEST_F(EnsureDesktopShortcutTest, WithoutBindingTheGenericShortcutStartsTheInstalledLauncher) {
    ensure(std::nullopt);

    // The whole listing is compared, so a leftover temporary file would fail the test as well.
    EXPECT_EQ(filesIn(desktop_), std::vector<fs::path>{L"DUR Oziradu Zuvu.lnk"});
    const ShortcutContents contents = readShortcut(genericShortcut_);
    EXPECT_EQ(contents.target, paths_.launcherExe.wstring());
    EXPECT_EQ(contents.workingDirectory, paths_.launcherDir.wstring());
    EXPECT_EQ(contents.arguments, L"");
    EXPECT_EQ(contents.description, L"DUR Oziradu Zuvu");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza");
    const std::string excerpt = log_.sessionExcerpt();
    EXPECT_THAT(excerpt, HasSubstr("[INFO] updated desktop shortcut at " + generic(genericShortcut_)));
    EXPECT_THAT(excerpt, Not(HasSubstr("[WARN]")));
}

TEST_F(EnsureDesktopShortcutTest, BindingReplacesTheGenericShortcutWithThePartnerOne) {
    // Leaves a generic shortcut in place for the second call to remove.
    ensure(std::nullopt);
    ensure(brenmor_);

    EXPECT_EQ(filesIn(desktop_), std::vector<fs::path>{L"DUR Oziradu Zuvu - Brenmor.lnk"});
    const ShortcutContents contents = readShortcut(brenmorShortcut_);
    EXPECT_EQ(contents.target, paths_.launcherExe.wstring());
    EXPECT_EQ(contents.workingDirectory, paths_.launcherDir.wstring());
    // The slug appears here as it stands in one switch and behind the prefix partner- in another.
    // The file name and the description use the display name instead, so brenmor becomes Brenmor
    // there.
    EXPECT_EQ(contents.arguments, L"--partner-source-distribution-mode=single_partner "
                                  L"--partner-source-locked-partner-slug=brenmor "
                                  L"--partner-source-profile=partner-brenmor");
    EXPECT_EQ(contents.description, L"DUR Oziradu Zuvu - Brenmor");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
    const std::string excerpt = log_.sessionExcerpt();
    EXPECT_THAT(excerpt, HasSubstr("[INFO] removed global desktop shortcut at " + generic(genericShortcut_)));
    EXPECT_THAT(excerpt,
                HasSubstr("[INFO] updated partner desktop shortcut at " + generic(brenmorShortcut_)));
    EXPECT_THAT(excerpt, Not(HasSubstr("[WARN]")));
}

TEST_F(EnsureDesktopShortcutTest, RunningAgainRewritesTheSameFileAndRemovesNothingTwice) {
    ensure(brenmor_);
    // A shortcut the player changed is put right on the next start.
    std::ofstream(brenmorShortcut_, std::ios::binary | std::ios::trunc) << "damaged";
    ensure(brenmor_);

    EXPECT_EQ(filesIn(desktop_), std::vector<fs::path>{L"DUR Oziradu Zuvu - Brenmor.lnk"});
    // The text "damaged" is not a shortcut the shell can load, and readShortcut throws on such a
    // file, so reaching the identity check shows that the file was rewritten.
    expectIdentity(readShortcut(brenmorShortcut_), L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
    const std::string excerpt = log_.sessionExcerpt();
    // There was no generic shortcut to remove, so no line claims it.
    EXPECT_THAT(excerpt, Not(HasSubstr("removed global desktop shortcut")));
    EXPECT_THAT(excerpt, Not(HasSubstr("[WARN]")));
}

TEST_F(EnsureDesktopShortcutTest, SlugWithSeparatorsNamesTheShortcutInWordsAndOtherPartnersStay) {
    // Only the generic shortcut gives way to a partner's. This file holds plain text and no real
    // link, so comparing its bytes afterwards shows whether it was touched.
    const fs::path other = desktop_ / L"DUR Oziradu Zuvu - Acme.lnk";
    std::ofstream(other, std::ios::binary) << "another partner's shortcut";
    ensure(SourceBinding{"single_partner", "north-star_games"});

    EXPECT_EQ(filesIn(desktop_), (std::vector<fs::path>{L"DUR Oziradu Zuvu - Acme.lnk",
                                                        L"DUR Oziradu Zuvu - North Star Games.lnk"}));
    EXPECT_EQ(testing::readWholeFile(other), "another partner's shortcut");
    const ShortcutContents contents = readShortcut(desktop_ / L"DUR Oziradu Zuvu - North Star Games.lnk");
    EXPECT_EQ(contents.description, L"DUR Oziradu Zuvu - North Star Games");
    EXPECT_EQ(contents.arguments, L"--partner-source-distribution-mode=single_partner "
                                  L"--partner-source-locked-partner-slug=north-star_games "
                                  L"--partner-source-profile=partner-north-star_games");
    expectIdentity(contents, L"ZEZErerud.Edivuro.Riza.Partner.north-star_games");
}

TEST_F(EnsureDesktopShortcutTest, MissingLauncherChangesNothingAndWarnsOnce) {
    ensure(std::nullopt);
    // Keeps the bytes and not just the name, because the old shortcut must be neither removed nor
    // rewritten.
    const std::string before = testing::readWholeFile(genericShortcut_);
    fs::remove(paths_.launcherExe);

    // The missing executable has to be noticed before the generic shortcut is removed; in the
    // opposite order the player would end up with no shortcut at all.
    EXPECT_NO_THROW(ensure(brenmor_));

    EXPECT_EQ(filesIn(desktop_), std::vector<fs::path>{L"DUR Oziradu Zuvu.lnk"});
    EXPECT_EQ(testing::readWholeFile(genericShortcut_), before);
    const std::string excerpt = log_.sessionExcerpt();
    const std::string warning = "[WARN] could not ensure desktop shortcut: could not create desktop shortcut "
                                "because target executable is missing";
    EXPECT_THAT(excerpt, HasSubstr(warning));
    // The first and the last match lie at the same position only when there is a single one. Two
    // failed searches would also be equal, but the check above has already found a warning.
    EXPECT_EQ(excerpt.find("[WARN]"), excerpt.rfind("[WARN]"));
}

TEST_F(EnsureDesktopShortcutTest, DesktopThatIsAFileIsAWarning) {
    // The desktop folder is still empty at this point, so a plain remove is enough, and a file can
    // then take its name.
    fs::remove(desktop_);
    std::ofstream(desktop_, std::ios::binary) << "not a folder";

    EXPECT_NO_THROW(ensure(std::nullopt));

    EXPECT_EQ(testing::readWholeFile(desktop_), "not a folder");
    // The part after the prefix is the message createShellShortcut throws when saving fails, so
    // the log keeps the cause although ensure itself throws nothing.
    EXPECT_THAT(log_.sessionExcerpt(),
                HasSubstr("[WARN] could not ensure desktop shortcut: could not save desktop shortcut"));
    EXPECT_THAT(log_.sessionExcerpt(), Not(HasSubstr("[INFO]")));
}

TEST_F(EnsureDesktopShortcutTest, GenericShortcutThatCannotBeRemovedStillGetsThePartnerOne) {
    // A folder with something in it under the generic shortcut's name cannot be removed.
    fs::create_directories(genericShortcut_ / "inside");

    // The removal fails, but that must not stop the partner's shortcut from being written.
    ensure(brenmor_);

    EXPECT_TRUE(fs::is_directory(genericShortcut_ / "inside"));
    expectIdentity(readShortcut(brenmorShortcut_), L"ZEZErerud.Edivuro.Riza.Partner.brenmor");
    const std::string excerpt = log_.sessionExcerpt();
    // The expected text stops after the colon, leaving the reason that follows it unchecked.
    EXPECT_THAT(excerpt, HasSubstr("[WARN] could not remove global desktop shortcut at " +
                                   generic(genericShortcut_) + ": "));
    EXPECT_THAT(excerpt,
                HasSubstr("[INFO] updated partner desktop shortcut at " + generic(brenmorShortcut_)));
}

} // namespace
} // namespace vev::launcher
