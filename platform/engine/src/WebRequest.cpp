// Web requests: the request object, its settings and results, multipart forms, and the
// hand-over of finished transfers to the main thread. The transfers themselves run in
// WebRequestTransfer.cpp.

#include "engine/WebRequest.h"

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

#include "WebRequestTransfer.h"
#include "engine/Debug.h"

namespace engine {

bool IsWebAddress(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

const char* ToString(WebRequestResult result) {
    switch (result) {
        case WebRequestResult::InProgress: return "InProgress";
        case WebRequestResult::Success: return "Success";
        case WebRequestResult::ConnectionError: return "ConnectionError";
        case WebRequestResult::ProtocolError: return "ProtocolError";
        case WebRequestResult::DataProcessingError: return "DataProcessingError";
    }
    // Reached only for a value outside the listed ones, such as one cast from an integer.
    return "Unknown";
}

namespace {

const char* const kAbortedText = "Request aborted";

// Header names are compared without regard to case. The casts are needed because tolower is
// undefined for negative char values.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Quotes a name for a Content-Disposition parameter: quote, CR and LF are percent-encoded the
// way browsers do, so a name can never end the parameter or the header line.
std::string QuoteParameter(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    out += '"';
    return out;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

std::string RandomBoundary() {
    static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Each thread has its own generator, so boundaries can be made on several threads without a
    // lock.
    thread_local std::mt19937 rng{std::random_device{}()};
    // sizeof also counts the closing zero byte. For 62 characters it is 63, so the highest index
    // is 61.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kChars)) - 2);
    std::string boundary = "RadavFormBoundary";
    for (int i = 0; i < 24; ++i) boundary += kChars[pick(rng)];
    return boundary;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Multipart sections

MultipartSection MultipartSection::Field(std::string name, std::string value) {
    // File name and content type stay empty, and the multipart Post then writes neither of them
    // for this section.
    return MultipartSection{std::move(name), std::move(value), {}, {}};
}

MultipartSection MultipartSection::Data(std::string name, std::string bytes, std::string contentType) {
    return MultipartSection{std::move(name), std::move(bytes), {}, std::move(contentType)};
}

MultipartSection MultipartSection::File(std::string name, std::string bytes, std::string fileName, std::string contentType) {
    return MultipartSection{std::move(name), std::move(bytes), std::move(fileName), std::move(contentType)};
}

// ---------------------------------------------------------------------------------------------
// Creation and settings

WebRequest::WebRequest(std::string method, std::string url) : method_(std::move(method)), url_(std::move(url)) {
    // The comparison is exact, so "get" is refused as well.
    if (method_ != "GET" && method_ != "POST" && method_ != "PUT" && method_ != "HEAD" && method_ != "DELETE") {
        throw std::invalid_argument("WebRequest: unsupported method \"" + method_ + "\"");
    }
}

WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    return std::make_shared<WebRequest>("GET", std::move(url));
}

std::shared_ptr<WebRequest> WebRequest::Head(std::string url) {
    return std::make_shared<WebRequest>("HEAD", std::move(url));
}

std::shared_ptr<WebRequest> WebRequest::Delete(std::string url) {
    return std::make_shared<WebRequest>("DELETE", std::move(url));
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string contentType) {
    auto request = std::make_shared<WebRequest>("POST", std::move(url));
    // The body is held as shared, constant text. A transfer takes its own share, so sending does
    // not copy it for the request and Dispose cannot free it under a running transfer.
    request->body_ = std::make_shared<const std::string>(std::move(body));
    // Kept apart from the text's size, so an empty body still counts as a body.
    request->hasBody_ = true;
    // An empty type is kept as an empty header, which tells the transfer to send none at all.
    if (HasLineBreak(contentType)) throw std::invalid_argument("WebRequest: content type holds a line break");
    request->requestHeaders_.emplace_back("Content-Type", std::move(contentType));
    return request;
}

std::shared_ptr<WebRequest> WebRequest::Put(std::string url, std::string body, std::string contentType) {
    auto request = std::make_shared<WebRequest>("PUT", std::move(url));
    request->body_ = std::make_shared<const std::string>(std::move(body));
    request->hasBody_ = true;
    if (HasLineBreak(contentType)) throw std::invalid_argument("WebRequest: content type holds a line break");
    request->requestHeaders_.emplace_back("Content-Type", std::move(contentType));
    return request;
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, const std::vector<MultipartSection>& sections) {
    std::string boundary;
    bool clash = true;
    // The boundary must not occur in any section's bytes, or the receiver would end that section
    // too early. A new one is drawn until none contains it.
    while (clash) {
        boundary = RandomBoundary();
        clash = std::any_of(sections.begin(), sections.end(), [&](const MultipartSection& s) {
            return s.data.find(boundary) != std::string::npos;
        });
    }
    // Each section's lines before its bytes, then the body built once in a buffer of its size
    // (grown piece by piece, a large section was copied again on the way).
    std::vector<std::string> heads;
    // The heads are kept in the order of the sections, because the second loop pairs them by
    // index.
    heads.reserve(sections.size());
    std::size_t size = 0;
    for (const auto& section : sections) {
        if (HasLineBreak(section.contentType)) throw std::invalid_argument("WebRequest: section content type holds a line break");
        std::string head = "--" + boundary + "\r\n";
        head += "Content-Disposition: form-data; name=" + QuoteParameter(section.name);
        if (!section.fileName.empty()) head += "; filename=" + QuoteParameter(section.fileName);
        head += "\r\n";
        if (!section.contentType.empty()) head += "Content-Type: " + section.contentType + "\r\n";
        // The empty line ends the section's headers; what follows is its data.
        head += "\r\n";
        // The 2 is for the line break after the data. A head of 60 bytes with 100 bytes of data
        // adds 162.
        size += head.size() + section.data.size() + 2;
        heads.push_back(std::move(head));
    }
    // The two extra dashes mark the end of the form. With no sections, this line is the whole
    // body.
    const std::string tail = "--" + boundary + "--\r\n";
    std::string body;
    body.reserve(size + tail.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        body += heads[i];
        body += sections[i].data;
        body += "\r\n";
    }
    body += tail;
    // Goes through the other Post, which stores the body and the header. The boundary named here
    // must be the one used in the body.
    return Post(std::move(url), std::move(body), "multipart/form-data; boundary=" + boundary);
}

const std::string& WebRequest::uploadData() const {
    // The function returns a reference, so the empty case needs a string that outlives the call.
    // It applies to requests without a body and after Dispose.
    static const std::string kNone;
    return body_ ? *body_ : kNone;
}

void WebRequest::RequireNotSent() const {
    // Both flags are needed: a request aborted before sending is done without ever having been
    // sent.
    if (sent_ || done_) throw std::logic_error("WebRequest: the request has already been sent");
}

void WebRequest::SetRequestHeader(std::string name, std::string value) {
    RequireNotSent();
    // A colon ends the name in a header line, and a blank or a line break would split it, so these
    // are refused along with an empty name.
    if (name.empty() || name.find(':') != std::string::npos || HasLineBreak(name) ||
        name.find_first_of(" \t") != std::string::npos) {
        throw std::invalid_argument("WebRequest: invalid header name \"" + name + "\"");
    }
    if (HasLineBreak(value)) throw std::invalid_argument("WebRequest: header value of \"" + name + "\" holds a line break");
    for (auto& header : requestHeaders_) {
        // A name already present is replaced instead of added twice. Setting "content-type" after
        // Post changes the type that Post stored.
        if (SameName(header.first, name)) {
            header.second = std::move(value);
            return;
        }
    }
    requestHeaders_.emplace_back(std::move(name), std::move(value));
}

std::string WebRequest::GetRequestHeader(std::string_view name) const {
    for (const auto& header : requestHeaders_) {
        if (SameName(header.first, name)) return header.second;
    }
    return {};
}

void WebRequest::SetTimeout(int seconds) {
    RequireNotSent();
    if (seconds < 0) throw std::invalid_argument("WebRequest: negative time-out");
    timeout_ = seconds;
}

void WebRequest::SetRedirectLimit(int limit) {
    RequireNotSent();
    if (limit < 0) throw std::invalid_argument("WebRequest: negative redirect limit");
    redirectLimit_ = limit;
}

void WebRequest::SetBodyLimit(std::uint64_t bytes) {
    RequireNotSent();
    bodyLimit_ = bytes;
}

void WebRequest::SetDownloadToFile(std::string path, bool append) {
    RequireNotSent();
    downloadPath_ = std::move(path);
    appendToFile_ = append;
}

// ---------------------------------------------------------------------------------------------
// Results

std::string WebRequest::GetResponseHeader(std::string_view name) const {
    for (const auto& header : responseHeaders_) {
        if (SameName(header.first, name)) return header.second;
    }
    // A missing header and one with an empty value look the same here; HasResponseHeader tells
    // them apart.
    return {};
}

bool WebRequest::HasResponseHeader(std::string_view name) const {
    return std::any_of(responseHeaders_.begin(), responseHeaders_.end(),
                       [&](const auto& header) { return SameName(header.first, name); });
}

float WebRequest::downloadProgress() const {
    // While the transfer is attached, its live figure is used; afterwards the value saved by
    // TakeResults or FinishAborted.
    if (transfer_) return transfer_->DownloadFraction();
    return finalDownloadProgress_;
}

float WebRequest::uploadProgress() const {
    if (transfer_) return transfer_->UploadFraction();
    // Before sending, a request with bytes to upload stands at 0, and one with nothing to upload
    // counts as complete.
    if (!sent_ && !done_) return hasBody_ && !uploadData().empty() ? 0.0f : 1.0f;
    return finalUploadProgress_;
}

std::uint64_t WebRequest::downloadedBytes() const {
    if (transfer_) return transfer_->DownloadedBytes();
    return finalDownloadedBytes_;
}

std::shared_ptr<WebTransfer> WebRequest::MakeTransfer() const {
    // The transfer gets the settings as they are at the moment of sending. The setters refuse
    // changes from then on, so request and transfer cannot drift apart.
    auto transfer = std::make_shared<WebTransfer>();
    transfer->method = method_;
    transfer->url = url_;
    transfer->headers = requestHeaders_;
    // This share keeps the body alive for as long as the transfer exists, even if the request lets
    // go of its own.
    transfer->bodyOwner = body_;
    if (body_) transfer->body = *body_;
    transfer->hasBody = hasBody_;
    transfer->timeoutSeconds = timeout_;
    transfer->redirectLimit = redirectLimit_;
    transfer->bodyLimit = bodyLimit_;
    transfer->insecureRedirects = InsecureRedirectsAllowed();
    transfer->downloadPath = downloadPath_;
    transfer->append = appendToFile_;
    transfer->caBundle = CABundle();
    return transfer;
}

// Moves the texts, headers and received bytes out of the transfer, so it can be called only once
// for each transfer and only after that transfer has ended.
void WebRequest::TakeResults(WebTransfer& transfer) {
    done_ = true;
    result_ = transfer.result;
    responseCode_ = transfer.responseCode;
    statusText_ = std::move(transfer.statusText);
    error_ = std::move(transfer.error);
    received_ = std::move(transfer.received);
    responseHeaders_ = std::move(transfer.responseHeaders);
    finalDownloadedBytes_ = transfer.DownloadedBytes();
    finalUploadProgress_ = transfer.UploadFraction();
    // A success counts as fully downloaded whatever fraction the transfer reports; a failure keeps
    // the point it had reached.
    finalDownloadProgress_ = result_ == WebRequestResult::Success ? 1.0f : transfer.DownloadFraction();
    if (result_ == WebRequestResult::Success) finalUploadProgress_ = 1.0f;
}

void WebRequest::FinishAborted() {
    // There is no transfer if the request is aborted before sending. Otherwise its figures must be
    // saved before the pointer is dropped at the end.
    if (transfer_) {
        finalDownloadedBytes_ = transfer_->DownloadedBytes();
        finalDownloadProgress_ = transfer_->DownloadFraction();
        finalUploadProgress_ = transfer_->UploadFraction();
    }
    done_ = true;
    aborted_ = true;
    result_ = WebRequestResult::ConnectionError;
    error_ = kAbortedText;
    transfer_.reset();
}

// ---------------------------------------------------------------------------------------------
// Sending

std::shared_ptr<WebRequestAsyncOperation> WebRequest::SendWebRequest() {
    // Only sent_ is tested, so a request aborted beforehand can still be sent once and its
    // operation completes normally.
    if (sent_) throw std::logic_error("WebRequest: the request has already been sent");
    sent_ = true;
    // shared_from_this needs a request owned by a shared_ptr, as the creating functions return.
    auto operation = std::make_shared<WebRequestAsyncOperation>(shared_from_this());
    auto& manager = WebRequestManager::Instance();
    if (done_) {
        // Aborted before it was sent: nothing to transfer, the operation completes next frame.
        manager.DeliverNextPump(shared_from_this(), operation);
        return operation;
    }
    // Stored before it is submitted, so that Abort and the progress getters can find it from the
    // start.
    transfer_ = MakeTransfer();
    // The manager holds the request and the operation until delivery, so the caller may drop both.
    manager.Submit(transfer_, shared_from_this(), operation);
    return operation;
}

WebRequestResult WebRequest::SendBlocking() {
    if (sent_) throw std::logic_error("WebRequest: the request has already been sent");
    sent_ = true;
    if (done_) return result_;
    // The transfer stays local and transfer_ remains null. Abort therefore finds nothing to stop
    // while this call runs, and no operation or Pump is involved.
    auto transfer = MakeTransfer();
    RunTransferBlocking(*transfer);
    TakeResults(*transfer);
    return result_;
}

void WebRequest::Abort() {
    if (done_) return;
    if (!sent_) {
        FinishAborted();
        return;
    }
    // FinishAborted clears transfer_, but the manager still needs the pointer afterwards to find
    // its entry.
    auto transfer = transfer_;
    if (!transfer) return;
    // Either the abort or the finish wins. If the transfer had already finished, the request stays
    // open until Pump takes over the real result.
    if (!transfer->RequestAbort()) return;  // it finished first; its result is on its way
    FinishAborted();
    WebRequestManager::Instance().Aborted(transfer);
}

void WebRequest::Dispose() {
    Abort();
    received_.clear();
    // clear alone keeps the capacity; this asks for the memory of a large download to be given
    // back.
    received_.shrink_to_fit();
    responseHeaders_.clear();
    body_.reset();
}

// ---------------------------------------------------------------------------------------------
// Engine hooks

void WebRequest::SetCABundle(std::string path) { WebRequestManager::Instance().SetCABundle(std::move(path)); }

std::string WebRequest::CABundle() { return WebRequestManager::Instance().CABundle(); }

namespace {
// Atomic, so it can be set and read on different threads. MakeTransfer copies the value at each
// send, so a later change does not alter a transfer already made.
std::atomic<bool> g_insecureRedirects{false};
}

void WebRequest::SetInsecureRedirectsAllowed(bool allowed) { g_insecureRedirects.store(allowed); }

bool WebRequest::InsecureRedirectsAllowed() { return g_insecureRedirects.load(); }

void WebRequest::SetConnectionLimitPerHost(int limit) {
    if (limit < 0) throw std::invalid_argument("WebRequest.SetConnectionLimitPerHost: the limit must not be negative");
    WebRequestManager::Instance().SetConnectionLimitPerHost(limit);
}

int WebRequest::ConnectionLimitPerHost() { return WebRequestManager::Instance().ConnectionLimitPerHost(); }

void WebRequest::PumpCompleted() { WebRequestManager::Instance().Pump(); }

void WebRequest::Shutdown() { WebRequestManager::Instance().Shutdown(); }

std::size_t WebRequest::PendingCount() { return WebRequestManager::Instance().PendingCount(); }

// ---------------------------------------------------------------------------------------------
// Main-thread side of the manager

void WebRequestManager::Submit(const std::shared_ptr<WebTransfer>& transfer, std::shared_ptr<WebRequest> request,
                               std::shared_ptr<WebRequestAsyncOperation> operation) {
    // Entered in the list before the transfer starts, so Pump has an entry to match when the
    // transfer is reported as finished.
    inFlight_.push_back(InFlight{transfer, std::move(request), std::move(operation)});
    StartTransfer(transfer);
}

void WebRequestManager::DeliverNextPump(std::shared_ptr<WebRequest> request,
                                        std::shared_ptr<WebRequestAsyncOperation> operation) {
    // There is no transfer to wait for, so the entry goes straight to the list that the next Pump
    // delivers.
    ready_.push_back(InFlight{nullptr, std::move(request), std::move(operation)});
}

void WebRequestManager::Aborted(const std::shared_ptr<WebTransfer>& transfer) {
    auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) { return f.transfer == transfer; });
    if (it == inFlight_.end()) return;
    InFlight entry = std::move(*it);
    inFlight_.erase(it);
    // The request already holds its aborted result. Moving the entry out of inFlight_ means that a
    // late finish of this transfer matches nothing in Pump, so the operation is not finished
    // twice.
    entry.transfer.reset();
    ready_.push_back(std::move(entry));
    Wake();
}

void WebRequestManager::Pump() {
    if (pumping_) return;  // a completion handler pumping again waits for the next frame
    pumping_ = true;
    // Resets the flag on every way out, also by an exception; a flag left set would turn each
    // later Pump into a no-op.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{pumping_};

    std::vector<InFlight> batch;
    // Handlers may abort or send requests while the batch is worked through. Such entries land in
    // the emptied ready_ and wait for the next Pump instead of changing the list being walked.
    batch.swap(ready_);
    for (auto& transfer : TakeFinished()) {
        auto it = std::find_if(inFlight_.begin(), inFlight_.end(), [&](const InFlight& f) { return f.transfer == transfer; });
        if (it == inFlight_.end()) continue;  // aborted meanwhile: already delivered that way
        InFlight entry = std::move(*it);
        inFlight_.erase(it);
        // Detached before the results are taken, so the progress getters switch to the final
        // values.
        entry.request->transfer_.reset();
        // All finished requests get their results before the first handler runs, so a handler can
        // already look at other requests of the same batch.
        entry.request->TakeResults(*transfer);
        entry.transfer.reset();
        batch.push_back(std::move(entry));
    }
    for (auto& entry : batch) {
        // Caught for each entry, so one failing handler does not keep the remaining operations
        // from finishing.
        try {
            entry.operation->Finish();
        } catch (const std::exception& e) {
            Debug::LogException(e);
        } catch (...) {
            Debug::LogException("unknown exception in a web request completion handler");
        }
    }
    // Done after the handlers, so requests they have just sent are included and those they aborted
    // are not.
    for (auto& entry : inFlight_) entry.operation->UpdateProgress(entry.request->downloadProgress());
}

// Counts transfers under way and results waiting for delivery. Entries that Pump is just finishing
// are in neither list, so a handler does not see its own request counted.
std::size_t WebRequestManager::PendingCount() const { return inFlight_.size() + ready_.size(); }

void WebRequestManager::Shutdown() {
    // The worker is stopped before the requests are marked and the lists emptied.
    StopWorker();
    // These requests end as aborted, but Finish is not called here for their operations. Entries
    // waiting in ready_ are dropped in the same way, without a completion.
    for (auto& entry : inFlight_) entry.request->FinishAborted();
    inFlight_.clear();
    ready_.clear();
}

}  // namespace engine
