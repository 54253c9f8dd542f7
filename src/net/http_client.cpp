#include "net/http_client.h"

#include "net/cookie_store.h"
#include "net/net_error.h"
#include "net/response_reader.h"
#include "net/socket.h"
#include "net/text.h"
#include "net/url.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>

namespace korvane::net {

namespace {

using text::equalsIgnoringCase;
using text::lowered;

constexpr int kErrorBodyWaitMs = 2000;
constexpr int kRedirectBodyWaitMs = 4000;

// Where redirect and error bodies go: counted, never kept, however long they claim to be.
class DiscardStream final : public Stream {
public:
    std::int64_t position() const override { return m_position; }
    void seek(std::int64_t position) override { m_position = position; }
    std::int64_t size() const override { return m_size; }
    void setSize(std::int64_t size) override { m_size = size; }
    void write(const char*, std::size_t length) override {
        m_position += static_cast<std::int64_t>(length);
        m_size = std::max(m_size, m_position);
    }

private:
    std::int64_t m_position = 0;
    std::int64_t m_size = 0;
};

std::string requestHead(const Url& url, const std::string& cookies,
                        const std::string& conditionLines) {
    std::string head = "GET " + url.target + " HTTP/1.1\r\n";
    head += "Content-Type: text/html\r\n";
    head += "Host: " + url.hostHeader() + "\r\n";
    head += "Accept: text/html, */*\r\n";
    head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookies.empty())
        head += "Cookie: " + cookies + "\r\n";
    head += conditionLines;
    head += "\r\n";
    return head;
}

} // namespace

struct TIdHTTP::Impl {
    explicit Impl(TIdHTTP& owner) : owner(owner) {}

    TIdHTTP& owner;
    std::unique_ptr<Connection> connection;
    std::string connectionHost; // lower case
    int connectionPort = 0;
    bool closeAsked = false;
    // Whether the last response was read to its end, so the connection can carry another.
    bool responseDone = true;
    Response last;
    CookieStore cookies;
    // Those of the retrieval in hand; none for a plain Get.
    const RequestConditions* conditions = nullptr;
    GetOutcome outcome = GetOutcome::Whole;

    void dropConnection() { connection.reset(); }

    // At the end of a retrieval, succeeded or failed.
    void finish() {
        if (connection && (!responseDone || closeAsked || connection->peerClosed()))
            dropConnection();
    }

    // The count is 32 bits for the handler; past 2 GiB it stays at its largest value.
    void report(std::int64_t count) {
        if (owner.OnWork)
            owner.OnWork(owner, TWorkMode::wmRead,
                         static_cast<std::int32_t>(std::min<std::int64_t>(count, INT32_MAX)));
    }

    void useConnectionFor(const Url& url);
    void storeCookies(const Response& response, const std::string& requestHost);
    bool oneRequest(Url& url, int hops, Stream& target, std::int64_t start);
    bool conditionalAnswer(ResponseReader& reader, Stream& target, std::int64_t start);
    void readSuccessBody(ResponseReader& reader, Stream& target);
};

TIdHTTP::TIdHTTP() : m_impl(std::make_unique<Impl>(*this)) {
    system::startSockets();
}
TIdHTTP::~TIdHTTP() = default;

std::int32_t TIdHTTP::responseContentLength() const {
    return m_impl->last.contentLength;
}

std::string TIdHTTP::responseHeader(const char* name) const {
    return m_impl->last.header(name);
}

std::int64_t TIdHTTP::responseBodyLength() const {
    return m_impl->last.bodyLength;
}

GetOutcome TIdHTTP::GetConditional(const std::string& address, Stream& target,
                                   const RequestConditions& conditions) {
    struct Reset {
        Impl& d;
        ~Reset() { d.conditions = nullptr; }
    } reset{*m_impl};
    m_impl->conditions = &conditions;
    m_impl->outcome = GetOutcome::Whole;
    Get(address, target);
    return m_impl->outcome;
}

void TIdHTTP::Get(const std::string& address, Stream& target) {
    Impl& d = *m_impl;
    const std::int64_t start = target.position();
    Url url = parseAddress(address);
    for (int hops = 1;; ++hops) {
        bool again;
        try {
            again = d.oneRequest(url, hops, target, start);
        } catch (...) {
            d.finish();
            throw;
        }
        if (!again)
            break;
    }
    d.finish();
}

// Drops a connection that cannot carry the request and opens one where none is left.
void TIdHTTP::Impl::useConnectionFor(const Url& url) {
    const std::string host = lowered(url.host);
    if (connection && (closeAsked || !responseDone || host != connectionHost ||
                       url.port != connectionPort || connection->closedWhileIdle()))
        dropConnection();
    if (equalsIgnoringCase(url.scheme, "https"))
        throw HttpError("IOHandler value is not valid");
    // An "ftp://" or "file://" address is no HTTP resource on that host's port.
    if (!equalsIgnoringCase(url.scheme, "http"))
        throw HttpError("Unsupported protocol: \"" + url.scheme + "\"");
    if (!connection) {
        connection = Connection::open(url.host, url.port, &owner.WhileWaiting);
        connectionHost = host;
        connectionPort = url.port;
    }
}

void TIdHTTP::Impl::storeCookies(const Response& response, const std::string& requestHost) {
    for (const auto& [name, value] : response.headers) {
        if (equalsIgnoringCase(name, "Set-Cookie") || equalsIgnoringCase(name, "Set-Cookie2"))
            cookies.store(std::string(value), requestHost, std::time(nullptr));
    }
}

// One request and its response; true when a redirect is to be followed to url.
bool TIdHTTP::Impl::oneRequest(Url& url, int hops, Stream& target, std::int64_t start) {
    useConnectionFor(url);
    closeAsked = false;
    responseDone = false;
    connection->sendAll(
        requestHead(url, cookies.headerFor(url.host, url.directoryPath, std::time(nullptr)),
                    conditions != nullptr ? conditionLines(*conditions) : std::string()));
    ResponseReader reader(*connection, [this](std::int64_t count) { report(count); });
    last = reader.readHead();
    const Response& response = last;
    storeCookies(response, url.host);
    closeAsked = response.asksToClose();

    const std::string location = response.header("Location");
    const int code = response.code;
    const bool isRedirect = !location.empty() || (code >= 300 && code <= 399 && code != 304);
    // A redirect we do not follow (redirects off, or no address to go to) ends like an error.
    if (isRedirect && owner.HandleRedirects && !location.empty()) {
        DiscardStream scratch;
        try {
            reader.readBody(scratch, response, kRedirectBodyWaitMs, false);
            responseDone = true;
        } catch (const HttpError&) {
            // The redirect's body does not matter; the connection just cannot be reused.
        }
        target.seek(start);
        target.setSize(start);
        if (hops >= owner.RedirectMaximum)
            throw HttpError("Too many redirects.");
        url = resolveLocation(url, location);
        return true;
    }
    const bool success = code >= 200 && code <= 299 && !isRedirect;
    if (success && response.headCut)
        throw HttpError("Undefined situation");
    if (conditions != nullptr && !isRedirect && conditionalAnswer(reader, target, start))
        return false;
    if (success) {
        readSuccessBody(reader, target);
        return false;
    }
    DiscardStream scratch;
    reader.readBody(scratch, response, kErrorBodyWaitMs, false);
    responseDone = true;
    throw HttpError(response.statusLine);
}

void TIdHTTP::Impl::readSuccessBody(ResponseReader& reader, Stream& target) {
    if (owner.OnBodyStart)
        owner.OnBodyStart();
    if (last.code != 204)
        reader.readBody(target, last, kNoTimeLimit, true);
    responseDone = true;
}

// The answers a conditional or ranged request gives that a plain one never does; true when
// the retrieval ends with this response.
bool TIdHTTP::Impl::conditionalAnswer(ResponseReader& reader, Stream& target, std::int64_t start) {
    const int code = last.code;
    if (code == 304 && (!conditions->ifNoneMatch.empty() || !conditions->ifModifiedSince.empty())) {
        // A 304 has no body, whatever its head says.
        responseDone = true;
        outcome = GetOutcome::NotModified;
        return true;
    }
    if (code < 200 || code > 299) {
        if (!conditions->ranged() || (code != 412 && code != 416))
            return false;
        DiscardStream scratch;
        reader.readBody(scratch, last, kErrorBodyWaitMs, false);
        responseDone = true;
        outcome = GetOutcome::RangeRefused;
        return true;
    }
    if (conditions->headOnly) {
        outcome = GetOutcome::HeadOnly; // the body stays unread: the connection goes
        return true;
    }
    const auto range = parseContentRange(last.header("Content-Range"));
    if (conditions->ranged() && code == 206 && (!range || range->first != conditions->rangeFrom)) {
        DiscardStream scratch;
        reader.readBody(scratch, last, kErrorBodyWaitMs, false);
        responseDone = true;
        outcome = GetOutcome::RangeRefused;
        return true;
    }
    if (conditions->ranged() && code == 206) {
        outcome = GetOutcome::Continued;
    } else if (conditions->ranged()) {
        // The whole copy came instead: it goes in from the file's start.
        target.seek(start - conditions->rangeFrom);
        target.setSize(start - conditions->rangeFrom);
    }
    readSuccessBody(reader, target);
    return true;
}

} // namespace korvane::net
