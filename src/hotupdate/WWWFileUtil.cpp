/*
 * Downloads texts, textures and files in coroutines and reports each outcome to the scripts
 * through LuaModule. The public Download functions build a routine and pass it to Start, which
 * runs it on the root object and records its handle in downloadingMap under the address. Once its
 * wait is over, a routine removes its own record, then checks the result, copies what it needs out
 * of the request, disposes of it and reports. Textures can also come from a stored file, by the
 * same decoding step that SetTextureFromCache uses.
 */
#include "hotupdate/WWWFileUtil.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/Logger.h"
#include "core/LuaModule.h"
#include "core/RootServices.h"
#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Engine.h"
#include "engine/ImageDecoding.h"
#include "engine/WebRequest.h"
#include "hotupdate/DownloadFiles.h"
#include "hotupdate/morvane/Files.h"
#include "uikit/Widgets.h"

namespace {

// Covers connection and protocol errors only. GetMP4 therefore also tests for Success itself after
// this check has passed.
bool Failed(const engine::WebRequest& request) {
    return request.result() == engine::WebRequestResult::ConnectionError ||
           request.result() == engine::WebRequestResult::ProtocolError;
}

// A failed request is logged as "<what> Error: ..." and reported with its error text on the text
// entry; true when it failed.
bool ReportedFailure(const char* what, engine::WebRequest& request, const std::string& url) {
    if (!Failed(request)) return false;
    // The text is copied out first because it is still needed for the log and the report after
    // Dispose.
    const std::string error = request.error();
    Logger::Warning(std::string(what) + " Error: " + error + ". url=" + url);
    request.Dispose();
    LuaModule::HandleTextDownload(url, WWWFileUtil::kFailure, error);
    return true;
}

// Prepares a request without sending it, so the caller can still add settings, as GetMP4 does with
// its target file.
std::shared_ptr<engine::WebRequest> Get(const std::string& url, std::uint64_t bodyLimit) {
    auto request = engine::WebRequest::Get(url);
    request->SetTimeout(WWWFileUtil::kTimeoutSeconds);
    request->SetBodyLimit(bodyLimit);
    return request;
}

}  // namespace

WWWFileUtil::WWWFileUtil() {
    // The routines end with the engine's objects; so do their records.
    engine::Engine::AddShutdownListener([this] { downloadingMap.clear(); });
}

// Built on the first call, which is also when the shutdown listener is registered. The listener
// captures the object's address, so the object has to stay static.
WWWFileUtil* WWWFileUtil::Instance() {
    static WWWFileUtil mInstance;
    return &mInstance;
}

// Without a root object the routine is never run, and the failure goes to the text entry even for
// a texture or a file.
void WWWFileUtil::Start(const std::string& url, engine::Routine routine) {
    engine::GameBehaviour* root = RootServices::RoutineHost();
    if (!root) {
        Logger::Warning("WWWFileUtil: no root object to download " + url + " on");
        LuaModule::HandleTextDownload(url, kFailure, "no root object");
        return;
    }
    std::shared_ptr<engine::Coroutine> handle = root->StartCoroutine(std::move(routine));
    // A routine that is already done has made its own RemoveDownloadCoroutine call, so recording
    // it now would leave an entry that it no longer clears. GetMP4 with an empty localUrl, for
    // example, reaches its end without waiting once.
    if (handle && !handle->isDone()) Instance()->AddDownloadCoroutine(url, std::move(handle));
}

void WWWFileUtil::DownloadText(const std::string& url) { Start(url, Instance()->GetText(url)); }

// Four bytes a pixel plus 1 MiB: a budget of 1,000,000 pixels gives 4,000,000 + 1,048,576 =
// 5,048,576 bytes.
std::uint64_t WWWFileUtil::TextureBodyLimit() {
    return engine::ImageBudget().maxPixels * 4 + (1u << 20);
}

void WWWFileUtil::DownloadTexture(const std::string& url, const std::string& nativePath) {
    Start(url, Instance()->GetTexture(url, nativePath));
}

void WWWFileUtil::DownloadMP4(const std::string& url, const std::string& localUrl) {
    Start(url, Instance()->GetMP4(url, localUrl));
}

std::shared_ptr<engine::Texture2D> WWWFileUtil::MakeTexture(std::string_view bytes, std::string& error) {
    auto texture = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::ARGB32, false);
    texture->set_anisoLevel(3);
    texture->set_filterMode(engine::FilterMode::Bilinear);
    if (!texture->LoadImage(bytes, &error)) return nullptr;
    return texture;
}

void WWWFileUtil::Deliver(const std::string& url, const std::shared_ptr<engine::Texture2D>& texture) {
    // The script that receives it holds it from here on (engine/Object.h).
    LuaModule::HandleTextureDownload(url, kSuccess, texture.get());
}

void WWWFileUtil::AddDownloadCoroutine(const std::string& url, std::shared_ptr<engine::Coroutine> routine) {
    if (downloadingMap.contains(url)) Logger::Warning(fmt::format("当前已有当前url{}, 将会覆盖掉!", url));
    downloadingMap[url] = std::move(routine);
}

void WWWFileUtil::RemoveDownloadCoroutine(const std::string& url, bool isStopCoroutine) {
    auto it = downloadingMap.find(url);
    if (it == downloadingMap.end()) return;
    // The handle is moved out and the record erased before the stop, so the map no longer lists
    // the routine while it is being stopped, and the local copy keeps the coroutine object alive
    // through the call. The routines here pass false for themselves, since they still have to
    // report.
    std::shared_ptr<engine::Coroutine> routine = std::move(it->second);
    downloadingMap.erase(it);
    if (isStopCoroutine && routine && routine->host()) routine->host()->StopCoroutine(routine);
}

// The routines take their strings by value because a coroutine keeps its parameters across waits,
// while a caller's reference could be gone by then.
engine::Routine WWWFileUtil::GetText(std::string url) {
    auto request = Get(url, kTextBodyLimit);
    co_await request->SendWebRequest();
    // The record goes before the report, so a script handler that asks for the same address again
    // gets a fresh record that this routine does not remove.
    RemoveDownloadCoroutine(url, false);
    if (ReportedFailure("GetText", *request, url)) co_return;
    const std::string body = request->text();
    request->Dispose();
    LuaModule::HandleTextDownload(url, kSuccess, body);
}

engine::Routine WWWFileUtil::GetTexture(std::string url, std::string nativePath) {
    if (!nativePath.empty() && morvane::FileExists(nativePath)) {
        // The short wait means a stored texture, like a downloaded one, is delivered after
        // DownloadTexture has returned and not from within it.
        co_await engine::WaitForSeconds{kStoredTextureWait};
        RemoveDownloadCoroutine(url, false);
        std::string error;
        std::shared_ptr<engine::Texture2D> texture;
        // A stored file that cannot be read or decoded ends the download with a failure; the
        // network is not tried in its place.
        if (std::optional<std::string> bytes = morvane::ReadFile(nativePath)) {
            texture = MakeTexture(*bytes, error);
        } else {
            error = "cannot read " + nativePath;
        }
        if (!texture) {
            Logger::Warning("GetTexture Exception: " + error + ". native=" + nativePath);
            LuaModule::HandleTextDownload(url, kFailure, "Read Native Texture Error. err=" + error);
            co_return;
        }
        Deliver(url, texture);
        co_return;
    }
    auto request = Get(url, TextureBodyLimit());
    co_await request->SendWebRequest();
    RemoveDownloadCoroutine(url, false);
    if (ReportedFailure("GetTexture", *request, url)) co_return;
    // The encoded bytes are copied because they are used twice after Dispose: for decoding and for
    // the stored file.
    const std::vector<std::uint8_t> body = request->data();
    request->Dispose();
    std::string error;
    std::shared_ptr<engine::Texture2D> texture =
        MakeTexture(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), error);
    if (!texture) {
        Logger::Warning("GetTexture Error: " + error + ". url=" + url);
        LuaModule::HandleTextDownload(url, kFailure, error);
        co_return;
    }
    Deliver(url, texture);
    // Saving comes last, so only bytes that decoded are stored, and a failed write is logged
    // without undoing the delivery. The file is looked for again because it may have appeared
    // while the request was running.
    if (!nativePath.empty() && !morvane::FileExists(nativePath) && !download_files::WriteWhole(nativePath, body, error)) {
        Logger::Error("GetTexture Exception: " + error + ". native=" + nativePath);
    }
}

engine::Routine WWWFileUtil::GetMP4(std::string url, std::string localUrl) {
    if (localUrl.empty()) {
        RemoveDownloadCoroutine(url, false);
        const std::string error = "no file to write to";
        LuaModule::HandleTextDownload(url, kFailure, error);
        Logger::Error(error);
        co_return;
    }
    // The file goes straight to its place (written beside it, then renamed), not through memory.
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(localUrl).parent_path();
    // A bare file name has an empty parent path and needs no folder. The form taking an error code
    // is used because it does not throw on a file system error.
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    auto request = Get(url, engine::WebRequest::kDefaultBodyLimit);
    request->SetDownloadToFile(localUrl);
    co_await request->SendWebRequest();
    RemoveDownloadCoroutine(url, false);
    if (ReportedFailure("GetMP4", *request, url)) co_return;
    // Result and error are read before Dispose. Whatever ReportedFailure let through that is not
    // Success is reported here as a failure.
    const bool written = request->result() == engine::WebRequestResult::Success;
    const std::string error = request->error();
    request->Dispose();
    if (!written) {
        LuaModule::HandleTextDownload(url, kFailure, error);
        Logger::Error(error);
        co_return;
    }
    LuaModule::HandleTextDownload(url, kSuccess, "Success");
}

bool WWWFileUtil::SetTextureFromCache(engine::Component* comp, const std::string& nativePath) {
    if (nativePath.empty() || !morvane::FileExists(nativePath)) return false;
    // The cast gives null both for a null component and for one of another type, so one test
    // covers both. A missing file has already returned false without a log entry.
    auto* widget = dynamic_cast<uikit::UITexture*>(comp);
    if (!widget || !engine::Object::IsAlive(widget)) {
        Logger::Error("WWWFileUtil.SetTextureFromCache: no texture widget for " + nativePath);
        return false;
    }
    std::optional<std::string> bytes = morvane::ReadFile(nativePath);
    std::string error = bytes ? std::string() : "cannot read " + nativePath;
    std::shared_ptr<engine::Texture2D> texture = bytes ? MakeTexture(*bytes, error) : nullptr;
    if (!texture) {
        Logger::Error(error);
        return false;
    }
    widget->set_mainTexture(std::move(texture));
    return true;
}

// "a/b/c.png?v=1" has its last slash at 3 and the one before at 1, so copying starts at 2 and
// gives "bc.pngv=1": the query's text stays, only "/" and "?" go. With a single slash, "ab/c.png"
// is copied from 0 and gives "abc.png". An address without a slash returns false, yet is copied to
// native when it has at least 7 characters; the other false returns leave native as it was.
bool WWWFileUtil::ChangeURLToNative(const std::string& url, std::string& native) {
    const std::size_t last = url.rfind('/');
    if (last == std::string::npos) {
        if (url.size() >= 7) native = url;
        return false;
    }
    // Also keeps last - 1 from wrapping around when the only slash is at 0.
    if (last <= 1) return false;
    const std::size_t before = url.rfind('/', last - 1);
    const std::size_t start = before == std::string::npos ? 0 : before + 1;
    // An empty piece before the last slash, as in "a//b", gives start 2 and last 2 and is refused.
    if (start >= last) return false;
    native.clear();
    for (std::size_t i = start; i < url.size(); ++i) {
        if (url[i] != '/' && url[i] != '?') native += url[i];
    }
    return true;
}
