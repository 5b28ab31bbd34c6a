// The HTTP side of the development update server; the one unit that includes httplib.h.

#include "dev_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "byte_range.h"
#include "fault_file.h"
#include "fault_set.h"
#include "inbox.h"
#include "link_throttle.h"
#include "request_log.h"
#include "served_path.h"
#include "test_tls.h"
#include "ui/text_utils.h"
#include "unique_fd.h"

namespace vev::tools {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view controlPrefix = "/__control/";
constexpr std::size_t streamChunkBytes = 64 * 1024;
// A throttled body goes out in pieces of a twentieth of a second, so its pace is even and the
// time a transfer takes is at most one piece short of length / rate.
constexpr std::uint64_t throttlePiecesPerSecond = 20;
constexpr auto listenerStartLimit = std::chrono::seconds(10);
// httplib closes a connection after 5 requests by default. A client fetching a few hundred
// ranges of a pack over one connection would then connect again every fifth range; production
// servers allow far more (nginx: 1000), so this one does too.
constexpr std::size_t keepAliveRequests = 1000;

// The body of the request being answered on this connection's thread, as far as it has gone out.
// Handler, content provider and logger of one request all run on the thread that owns the
// connection, so the logger learns from here what a streamed body actually sent.
struct Transfer {
    bool streamed = false;
    std::uint64_t sent = 0;
    bool cut = false;
};
thread_local Transfer currentTransfer;

// Raised by stop(): delayed and throttled answers wait on it, so a stopping server does not
// sit out their sleeps before its connection threads can be joined.
class StopSignal {
public:
    void raise() {
        {
            const std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    // False when the server began stopping before `deadline`.
    bool waitUntil(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return !changed_.wait_until(lock, deadline, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

struct Body {
    std::shared_ptr<UniqueFd> file; // a served file, read as it is sent
    std::uint64_t fileSize = 0;
    std::string text; // otherwise
    std::uint64_t size() const { return file ? fileSize : text.size(); }
};

struct Answer {
    int status = 200;
    std::string contentType = "text/plain";
    Body body;
    bool byteRanges = false;   // a file answer: a Range header is honoured
    FileValidators validators; // of a file answer
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer textAnswer(int status, std::string text, std::string contentType = "text/plain") {
    Answer answer;
    answer.status = status;
    answer.contentType = std::move(contentType);
    answer.body.text = std::move(text);
    return answer;
}

Answer jsonAnswer(int status, const ordered_json& value) {
    return textAnswer(status, value.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                      "application/json");
}

bool statusHasNoBody(int status) {
    return status == 204 || status == 304;
}

// What a status or redirect fault answers in place of the file or endpoint.
Answer faultAnswer(const FaultRule& fault) {
    const int status = fault.answerStatus();
    if (fault.redirect) {
        Answer answer = textAnswer(status, "redirected to " + *fault.redirect + "\n");
        answer.headers.emplace_back("Location", *fault.redirect);
        return answer;
    }
    return textAnswer(status, "injected fault: status " + std::to_string(status) + "\n");
}

void applyBodyFault(Answer& answer, const std::optional<FaultRule>& fault) {
    if (fault && fault->body) {
        answer.body = Body{};
        answer.body.text = *fault->body;
    }
    if (statusHasNoBody(answer.status)) {
        answer.body = Body{};
    }
}

// Sends a body piece by piece: from a file or a text, then the extra bytes of a fault, at most
// at the fault's rate, and closes the connection where the fault says to.
class BodyStream {
public:
    BodyStream(Body body, std::uint64_t begin, std::uint64_t length, const FaultRule* fault,
               LinkThrottle* link, StopSignal& stop)
        : body_(std::move(body)), begin_(begin), length_(length), link_(link), stop_(stop) {
        if (fault != nullptr) {
            dropAfter_ = fault->dropAfterBytes;
            cutAt_ = fault->cutAtOffset;
            bytesPerSecond_ = fault->bytesPerSecond;
            trickleMs_ = fault->trickleMs;
        }
    }

    // httplib's content provider: `offset` counts from the start of this response's body.
    bool provide(std::size_t offset, httplib::DataSink& sink) noexcept {
        try {
            if (!started_) {
                started_ = true;
                start_ = Clock::now();
            }
            std::uint64_t piece = std::min<std::uint64_t>(streamChunkBytes, length_ - offset);
            if (dropAfter_) {
                if (offset >= *dropAfter_) {
                    currentTransfer.cut = true;
                    return false;
                }
                piece = std::min(piece, *dropAfter_ - offset);
            }
            if (cutAt_) {
                const std::uint64_t position = begin_ + offset;
                if (position >= *cutAt_) {
                    currentTransfer.cut = true;
                    return false;
                }
                piece = std::min(piece, *cutAt_ - position);
            }
            if (trickleMs_) {
                // Byte n leaves n intervals after the first: every read of the client gets
                // something before any per-read timeout, and the body takes its length in intervals.
                piece = std::min<std::uint64_t>(piece, 1);
                if (!stop_.waitUntil(start_ + std::chrono::milliseconds(*trickleMs_) * offset)) {
                    return false;
                }
            } else if (bytesPerSecond_) {
                piece =
                    std::min(piece, std::max<std::uint64_t>(1, *bytesPerSecond_ / throttlePiecesPerSecond));
                const auto due =
                    start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                 static_cast<double>(offset) / static_cast<double>(*bytesPerSecond_)));
                if (!stop_.waitUntil(due)) {
                    return false;
                }
            }
            if (link_ != nullptr) {
                piece = std::min(piece, link_->pieceBytes());
                if (!stop_.waitUntil(link_->book(piece, Clock::now()))) {
                    return false;
                }
            }
            buffer_.resize(static_cast<std::size_t>(piece));
            if (!fill(begin_ + offset, buffer_)) {
                return false;
            }
            if (!sink.write(buffer_.data(), buffer_.size())) {
                return false;
            }
            currentTransfer.sent += buffer_.size();
            return true;
        } catch (const std::exception& error) {
            std::cerr << "vev-dev-server: sending a body: " << error.what() << std::endl;
            return false;
        }
    }

private:
    // The bytes at `position` of the whole body: the file or text, then 'X' for extra bytes.
    bool fill(std::uint64_t position, std::vector<char>& out) const {
        std::size_t done = 0;
        const std::uint64_t own = body_.size();
        while (done < out.size() && position + done < own) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, own - position - done));
            if (body_.file) {
                const ssize_t got =
                    ::pread(body_.file->get(), out.data() + done, want, static_cast<off_t>(position + done));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    // The file shrank or failed under us: end the response rather than send filler.
                    return false;
                }
                done += static_cast<std::size_t>(got);
            } else {
                std::memcpy(out.data() + done, body_.text.data() + position + done, want);
                done += want;
            }
        }
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 'X');
        return true;
    }

    Body body_;
    std::uint64_t begin_;
    std::uint64_t length_;
    LinkThrottle* link_; // file bodies only
    StopSignal& stop_;
    std::optional<std::uint64_t> dropAfter_;
    std::optional<std::uint64_t> cutAt_;
    std::optional<std::uint64_t> bytesPerSecond_;
    std::optional<std::uint64_t> trickleMs_;
    bool started_ = false;
    Clock::time_point start_;
    std::vector<char> buffer_;
};

void sendAnswerAsIs(const httplib::Request& req, httplib::Response& res, Answer answer,
                    const std::optional<FaultRule>& fault, LinkThrottle* link, StopSignal& stop) {
    if (fault && fault->delayMs) {
        stop.waitUntil(Clock::now() + std::chrono::milliseconds(*fault->delayMs));
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        res.set_header(name, value);
    }

    const std::uint64_t extra = fault ? fault->extraBytes.value_or(0) : 0;
    const std::uint64_t total = answer.body.size() + extra;
    std::uint64_t begin = 0;
    std::uint64_t end = total;
    if (answer.byteRanges && !(fault && fault->ignoreRange)) {
        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", answer.validators.etag);
        res.set_header("Last-Modified", answer.validators.lastModified);
        // A client resuming a download names the version it holds a part of; when the file has
        // changed since, a range of the new file would not fit that part, so it gets the whole.
        const bool sameVersion = !req.has_header("If-Range") ||
                                 ifRangeMatches(req.get_header_value("If-Range"), answer.validators);
        if (req.has_header("Range") && sameVersion) {
            const RangeAnswer range = answerRange(req.get_header_value("Range"), total);
            if (range.kind == RangeKind::Unsatisfiable) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(total));
                res.set_content("", answer.contentType);
                return;
            }
            if (range.kind == RangeKind::Partial) {
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                    std::to_string(range.last) + "/" + std::to_string(total));
                begin = range.first;
                end = range.last + 1;
            }
        }
    }

    const bool shaped = fault && (fault->dropAfterBytes || fault->cutAtOffset || fault->bytesPerSecond ||
                                  fault->trickleMs || extra > 0);
    // The link carries files, what a client downloads; the small generated answers (reports,
    // the control endpoints) pass it.
    if (!answer.body.file) {
        link = nullptr;
    }
    if (end == begin) {
        // httplib sends a provider's body without any Content-Length; an empty one goes as text.
        res.set_content("", answer.contentType);
        return;
    }
    if (!shaped && !answer.body.file && begin == 0 && end == total) {
        // A whole text body goes through httplib as is, which compresses it when the client
        // accepts gzip or br, as a production server would.
        res.set_content(answer.body.text, answer.contentType);
        return;
    }
    auto stream = std::make_shared<BodyStream>(std::move(answer.body), begin, end - begin,
                                               fault ? &*fault : nullptr, link, stop);
    res.set_content_provider(static_cast<std::size_t>(end - begin), answer.contentType,
                             [stream](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return stream->provide(offset, sink);
                             });
    currentTransfer.streamed = true;
}

void sendAnswer(const httplib::Request& req, httplib::Response& res, Answer answer,
                const std::optional<FaultRule>& fault, LinkThrottle* link, StopSignal& stop) {
    sendAnswerAsIs(req, res, std::move(answer), fault, link, stop);
    if (fault) {
        for (const auto& [name, value] : fault->headers) {
            res.headers.erase(name);
            res.set_header(name, value);
        }
    }
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "application/json; charset=utf-8" -> "application/json"
std::string mediaType(const std::string& contentType) {
    const std::string_view type = std::string_view(contentType).substr(0, contentType.find(';'));
    return lowerCase(std::string(launcher::trimmed(type)));
}

// The request as the inbox records it beside the content. Every header the client sent, by its
// lower-case name (repeated headers joined with ", "); httplib's own address entries are left out.
ordered_json requestMeta(const httplib::Request& req, const std::string& scheme) {
    ordered_json headers = ordered_json::object();
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
            continue;
        }
        const std::string key = lowerCase(name);
        if (headers.contains(key)) {
            headers[key] = headers[key].get<std::string>() + ", " + value;
        } else {
            headers[key] = value;
        }
    }
    return {{"time", utcTimestampNow()},
            {"scheme", scheme},
            {"contentType", req.get_header_value("Content-Type")},
            {"headers", std::move(headers)}};
}

// Linux lets sockets with SO_REUSEPORT share a port, and httplib sets it by default: a second
// server would then quietly take half the connections of the first. SO_REUSEADDR alone still
// allows a restart while old connections linger, and a taken port fails to bind.
void exclusivePortOptions(socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

} // namespace

struct DevServer::State {
    explicit State(DevServerOptions givenOptions)
        : options(std::move(givenOptions)), log(options.log), inbox(options.inbox) {}
    ~State() { stop(); }

    void configure(httplib::Server& server, const std::string& scheme);
    int bind(httplib::Server& server, int port);
    void startListening(httplib::Server& server, std::thread& thread);
    void stop();

    void refreshFaults();
    std::optional<FaultRule> takeFault(const httplib::Request& req);
    LinkThrottle* linkThrottle() { return link ? &*link : nullptr; }

    void serveFile(const httplib::Request& req, httplib::Response& res);
    void receiveReport(const httplib::Request& req, httplib::Response& res, const std::string& scheme);
    void receiveUpload(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader, const std::string& scheme);
    void answerFaults(const httplib::Request& req, httplib::Response& res);

    DevServerOptions options;
    std::filesystem::path root;
    RequestLog log;
    Inbox inbox;
    FaultSet faults;
    std::optional<LinkThrottle> link;
    std::optional<FaultFile> faultFile;
    std::mutex faultFileMutex;
    StopSignal stopping;

    std::unique_ptr<httplib::Server> http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpThread;
    std::thread httpsThread;
    int httpPort = 0;
    std::optional<int> httpsPort;
};

void DevServer::State::refreshFaults() {
    if (!faultFile) {
        return;
    }
    const std::lock_guard lock(faultFileMutex);
    try {
        if (std::optional<std::vector<FaultRule>> rules = faultFile->changedRules()) {
            faults.replace(std::move(*rules));
        }
    } catch (const std::exception& error) {
        std::cerr << "vev-dev-server: " << error.what() << " (the current faults stay)" << std::endl;
    }
}

std::optional<FaultRule> DevServer::State::takeFault(const httplib::Request& req) {
    refreshFaults();
    if (req.path.starts_with(controlPrefix)) {
        return std::nullopt;
    }
    return faults.take(req.path);
}

void DevServer::State::serveFile(const httplib::Request& req, httplib::Response& res) {
    const std::optional<FaultRule> fault = takeFault(req);
    Answer answer;
    if (fault && fault->replacesAnswer()) {
        answer = faultAnswer(*fault);
    } else {
        const ServedPath served = resolveServedPath(root, req.path);
        if (served.kind == ServedPathKind::Forbidden) {
            answer = textAnswer(403, "forbidden: the path leaves the served folder\n");
        } else {
            auto file = std::make_shared<UniqueFd>(
                served.kind == ServedPathKind::File ? ::open(served.file.c_str(), O_RDONLY | O_CLOEXEC) : -1);
            struct stat status {};
            if (*file && ::fstat(file->get(), &status) == 0 && S_ISREG(status.st_mode)) {
                answer.contentType = contentTypeFor(served.file);
                answer.body.file = std::move(file);
                answer.body.fileSize = static_cast<std::uint64_t>(status.st_size);
                answer.byteRanges = true;
                answer.validators =
                    fileValidators(answer.body.fileSize, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
            } else {
                answer = textAnswer(404, "not found\n");
            }
        }
    }
    applyBodyFault(answer, fault);
    sendAnswer(req, res, std::move(answer), fault, linkThrottle(), stopping);
}

void DevServer::State::receiveReport(const httplib::Request& req, httplib::Response& res,
                                     const std::string& scheme) {
    const std::optional<FaultRule> fault = takeFault(req);
    Answer answer;
    if (fault && fault->replacesAnswer()) {
        answer = faultAnswer(*fault);
    } else if (mediaType(req.get_header_value("Content-Type")) != "application/json") {
        answer = textAnswer(415, "a report must be sent as application/json\n");
    } else if (!json::accept(req.body)) {
        answer = textAnswer(400, "the report is not valid JSON\n");
    } else {
        ordered_json meta = requestMeta(req, scheme);
        meta["size"] = req.body.size();
        const Inbox::StoredReport stored = inbox.storeReport(req.body, meta);
        const std::string number = std::to_string(stored.number);
        ordered_json ids = {{"reportId", "dev-report-" + number}, {"attachmentToken", "dev-token-" + number}};
        if (stored.duplicate) {
            // The ids of the copy kept, so that a launcher whose first answer was lost goes on as
            // if it had arrived.
            ids["duplicate"] = true;
        }
        answer = jsonAnswer(200, ids);
    }
    applyBodyFault(answer, fault);
    sendAnswer(req, res, std::move(answer), fault, linkThrottle(), stopping);
}

void DevServer::State::receiveUpload(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& reader, const std::string& scheme) {
    // A body that is not stored is still read to its end, so the connection stays usable.
    const auto discardBody = [&] {
        if (req.is_multipart_form_data()) {
            reader([](const httplib::MultipartFormData&) { return true; },
                   [](const char*, std::size_t) { return true; });
        } else {
            reader([](const char*, std::size_t) { return true; });
        }
    };
    const std::optional<FaultRule> fault = takeFault(req);
    Answer answer;
    if (fault && fault->replacesAnswer()) {
        discardBody();
        answer = faultAnswer(*fault);
    } else if (!req.is_multipart_form_data()) {
        discardBody();
        answer = textAnswer(415, "a log upload must be sent as multipart/form-data\n");
    } else {
        const std::unique_ptr<InboxUpload> upload = inbox.beginUpload();
        const bool complete = reader(
            [&](const httplib::MultipartFormData& part) {
                upload->beginPart(part.name, part.filename, part.content_type);
                return true;
            },
            [&](const char* data, std::size_t size) {
                upload->append(data, size);
                return true;
            });
        if (complete) {
            upload->commit(requestMeta(req, scheme));
            answer = jsonAnswer(200, {{"accepted", true}});
        } else {
            answer = textAnswer(400, "the upload is not a complete multipart/form-data body\n");
        }
    }
    applyBodyFault(answer, fault);
    sendAnswer(req, res, std::move(answer), fault, linkThrottle(), stopping);
}

void DevServer::State::answerFaults(const httplib::Request& req, httplib::Response& res) {
    refreshFaults();
    if (req.method == "POST" && req.path == "/__control/reset") {
        faults.replace({});
    } else if (req.method == "POST") {
        try {
            faults.replace(parseFaultRules(req.body));
        } catch (const FaultSyntaxError& error) {
            sendAnswer(req, res, jsonAnswer(400, {{"error", error.what()}}), std::nullopt, nullptr, stopping);
            return;
        }
    }
    sendAnswer(req, res, jsonAnswer(200, faultRulesJson(faults.rules())), std::nullopt, nullptr, stopping);
}

void DevServer::State::configure(httplib::Server& server, const std::string& scheme) {
    server.set_socket_options(exclusivePortOptions);
    server.set_keep_alive_max_count(keepAliveRequests);
    // The headers and the body of an answer go out in separate writes. With Nagle's algorithm the
    // body then waits for the client's delayed acknowledgement of the headers, 40 ms on Linux, on
    // every answer of a kept-alive connection after the first: a few hundred ranges would take
    // seconds on loopback. Production servers send at once too (nginx's tcp_nodelay).
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        currentTransfer = {};
        // httplib applies a Range header to every answer, a fault's 503 included, and computes
        // nonsense lengths for ranges past the end of a body. File answers apply the range
        // themselves (byte_range.h); the parsed ranges are dropped here, before any handler.
        // The request object is httplib's own non-const local, so this write is sound.
        const_cast<httplib::Request&>(req).ranges.clear();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_logger([this, scheme](const httplib::Request& req, const httplib::Response& res) {
        RequestLogEntry entry;
        entry.method = req.method;
        entry.path = req.path;
        entry.status = res.status;
        entry.bytes =
            currentTransfer.streamed ? currentTransfer.sent : (req.method == "HEAD" ? 0 : res.body.size());
        entry.cut = currentTransfer.cut;
        entry.scheme = scheme;
        entry.remotePort = req.remote_port;
        entry.range = req.get_header_value("Range");
        entry.ifRange = req.get_header_value("If-Range");
        entry.contentRange = res.get_header_value("Content-Range");
        log.write(entry);
        currentTransfer = {};
    });
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr thrown) {
            std::string reason = "unknown error";
            try {
                std::rethrow_exception(thrown);
            } catch (const std::exception& error) {
                reason = error.what();
            } catch (...) {
            }
            std::cerr << "vev-dev-server: " << req.method << " " << req.path << ": " << reason << std::endl;
            currentTransfer.streamed = false;
            res.status = 500;
            res.set_content("internal error: " + reason + "\n", "text/plain");
        });

    server.Get("/__control/faults",
               [this](const httplib::Request& req, httplib::Response& res) { answerFaults(req, res); });
    server.Post("/__control/faults",
                [this](const httplib::Request& req, httplib::Response& res) { answerFaults(req, res); });
    server.Post("/__control/reset",
                [this](const httplib::Request& req, httplib::Response& res) { answerFaults(req, res); });
    server.Post("/api/client/reports", [this, scheme](const httplib::Request& req, httplib::Response& res) {
        receiveReport(req, res, scheme);
    });
    server.Post("/api/support/logs", [this, scheme](const httplib::Request& req, httplib::Response& res,
                                                    const httplib::ContentReader& reader) {
        receiveUpload(req, res, reader, scheme);
    });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serveFile(req, res); });
}

int DevServer::State::bind(httplib::Server& server, int port) {
    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port(options.host)
                                : (server.bind_to_port(options.host, port) ? port : -1);
    if (bound <= 0) {
        const int error = errno;
        const std::string address =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) +
                                 (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    return bound;
}

void DevServer::State::startListening(httplib::Server& server, std::thread& thread) {
    thread = std::thread([&server] { server.listen_after_bind(); });
    // httplib's stop() does nothing until the listener runs; waiting here lets stop() always work.
    const Clock::time_point limit = Clock::now() + listenerStartLimit;
    while (!server.is_running()) {
        if (Clock::now() > limit) {
            throw std::runtime_error("the listener did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DevServer::State::stop() {
    stopping.raise();
    for (auto [server, thread] : {std::pair<httplib::Server*, std::thread*>{http.get(), &httpThread},
                                  std::pair<httplib::Server*, std::thread*>{https.get(), &httpsThread}}) {
        if (thread->joinable()) {
            server->stop();
            thread->join();
        }
    }
}

DevServer::DevServer(DevServerOptions options) {
    if (!isLoopbackAddress(options.host)) {
        throw std::runtime_error("the server listens on a loopback address only, not " + options.host);
    }
    std::error_code error;
    std::filesystem::path root = std::filesystem::canonical(options.root, error);
    if (error || !std::filesystem::is_directory(root)) {
        throw std::runtime_error("the root " + options.root.string() + " is not a folder");
    }
    std::optional<FaultFile> faultFile;
    std::vector<FaultRule> initialFaults;
    if (options.faults) {
        faultFile.emplace(*options.faults);
        if (std::optional<std::vector<FaultRule>> rules = faultFile->changedRules()) {
            initialFaults = std::move(*rules);
        }
    }
    std::optional<TestTlsFiles> tls;
    if (options.httpsPort) {
        tls = ensureTestTlsFiles(options.tlsDir);
    }

    state_ = std::make_unique<State>(std::move(options));
    State& state = *state_;
    state.root = std::move(root);
    state.faultFile = std::move(faultFile);
    state.faults.replace(std::move(initialFaults));
    if (state.options.throttleBytesPerSecond) {
        state.link.emplace(*state.options.throttleBytesPerSecond);
    }

    state.http = std::make_unique<httplib::Server>();
    state.configure(*state.http, "http");
    if (tls) {
        state.https = std::make_unique<httplib::SSLServer>(tls->serverCert.c_str(), tls->serverKey.c_str());
        if (!state.https->is_valid()) {
            throw std::runtime_error("cannot use " + tls->serverCert.string() + " with " +
                                     tls->serverKey.string());
        }
        state.configure(*state.https, "https");
    }
    // Whatever is bound is also listening before the next step can fail, so ~State can stop it.
    state.httpPort = state.bind(*state.http, state.options.port);
    state.startListening(*state.http, state.httpThread);
    if (state.https) {
        state.httpsPort = state.bind(*state.https, *state.options.httpsPort);
        state.startListening(*state.https, state.httpsThread);
    }
}

DevServer::~DevServer() = default;

int DevServer::httpPort() const {
    return state_->httpPort;
}

std::optional<int> DevServer::httpsPort() const {
    return state_->httpsPort;
}

void DevServer::stop() {
    state_->stop();
}

} // namespace vev::tools
