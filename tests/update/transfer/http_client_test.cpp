// The interrupt of an HTTP client: which sockets it reaches. A socket the library has closed must
// not be reached any more, because its handle value then names whatever the process opens next.

#include "update/transfer/http_client.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update/transfer/http_socket_list.h"
#include "update/transfer/http_transfer.h"
#include "update_test_server.h"

#ifdef _WIN32
#include <windows.h>

#include "scratch_directory.h"
#endif

namespace vev::launcher {
namespace {

TEST(HttpSocketListTest, ASocketLeavesItsListAsItIsClosedOrItsValueIsOpenedAgain) {
    // Values only: nothing here is interrupted.
    HttpSocketList first;
    HttpSocketList second;
    first.add(71001);
    first.add(71002);
    first.add(71003);
    EXPECT_EQ(first.size(), 3u);
    forgetListedSocket(71001);
    EXPECT_EQ(first.size(), 2u);
    // A value that comes back as another client's socket was closed, seen or not.
    second.add(71002);
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    forgetListedSocket(71002);
    forgetListedSocket(71999);
    EXPECT_EQ(second.size(), 0u);
    {
        // A list that ends takes its sockets along: a later close finds none of them.
        HttpSocketList shortLived;
        shortLived.add(71004);
    }
    forgetListedSocket(71004);
    first.add(71004);
    EXPECT_EQ(first.size(), 2u);
    forgetListedSocket(71003);
    forgetListedSocket(71004);
    EXPECT_EQ(first.size(), 0u);
}

#ifdef _WIN32

// A named pipe with a read pending on its server end, which is opened first: it gets the lowest
// free handle value, as the next handle opened after a socket's close would.
class PendingPipeRead {
public:
    explicit PendingPipeRead(int number) {
        const std::wstring name = L"\\\\.\\pipe\\vev-http-client-test-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(number);
        server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                   4096, 4096, 0, nullptr);
        client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        pending_ = server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE &&
                   !ReadFile(server_, buffer_, sizeof buffer_, nullptr, &overlapped_) &&
                   GetLastError() == ERROR_IO_PENDING;
    }
    ~PendingPipeRead() {
        CancelIoEx(server_, &overlapped_);
        DWORD ignored = 0;
        GetOverlappedResult(server_, &overlapped_, &ignored, TRUE);
        CloseHandle(overlapped_.hEvent);
        CloseHandle(client_);
        CloseHandle(server_);
    }
    PendingPipeRead(const PendingPipeRead&) = delete;
    PendingPipeRead& operator=(const PendingPipeRead&) = delete;

    bool started() const { return pending_; }
    // Whether the read is still waiting for data, after a moment for a cancel to arrive.
    bool stillPending() {
        if (WaitForSingleObject(overlapped_.hEvent, 200) != WAIT_TIMEOUT) {
            return false;
        }
        DWORD read = 0;
        return !GetOverlappedResult(server_, &overlapped_, &read, FALSE) &&
               GetLastError() == ERROR_IO_INCOMPLETE;
    }

private:
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped_{};
    char buffer_[16] = {};
    bool pending_ = false;
};

TEST(HttpClientInterruptTest, SocketsTheLibraryHasClosedAreLeftAlone) {
    const testing::UpdateTestServer& server = testing::UpdateTestServer::instance();
    server.writeFile("http-client/answer.txt", "an answer");
    // Through a redirect: the library opens a socket for each request it sends and closes it after.
    server.setFaults(nlohmann::json::array(
        {{{"path", "/http-client/moved.txt"}, {"redirect", "/http-client/answer.txt"}}}));
    const testing::ScratchDirectory scratch("http-client");
    const HttpUrlParts url = splitHttpUrl(server.httpUrl("/http-client/moved.txt"));
    HttpClient client = makeHttpClient(url.base, scratch.path() / "no-ca-bundle.pem");
    HttpClientInterrupt interrupt(client);
    const httplib::Result result = client.library().Get(url.pathWithQuery);
    server.clearFaults();
    ASSERT_TRUE(result) << httpErrorText(result.error());
    EXPECT_EQ(result->body, "an answer");

    // The handles opened now take the values the closed sockets had.
    std::vector<std::unique_ptr<PendingPipeRead>> reads;
    for (int number = 0; number < 4; ++number) {
        reads.push_back(std::make_unique<PendingPipeRead>(number));
        ASSERT_TRUE(reads.back()->started());
    }
    // As the watch does again and again once a transfer is being broken off.
    interrupt.interrupt();
    for (std::size_t number = 0; number < reads.size(); ++number) {
        EXPECT_TRUE(reads[number]->stillPending()) << "the interrupt cancelled the read of pipe " << number;
    }
}

#endif

} // namespace
} // namespace vev::launcher
