/*
 * Gives the scripts screenshots, image saving and picking, dialogs, contacts, location,
 * notifications and app downloads, largely by calling static methods of one Java class. Those
 * requests go out through Toolkit, which yields null off Android, so they do nothing there.
 * Answers come back as a method name and a text in OnMessage, and the handlers there pass them on,
 * mostly as script events. Both screenshot paths and SaveImage end in SaveRoutine, a coroutine on
 * the single component that Instance makes. That component, the Java class handle and the
 * screenshot camera are shared by the whole process.
 */
#include "sdk/NativeToolkit.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/AppPackage.h"
#include "engine/Application.h"
#include "engine/Assets.h"
#include "engine/Capture.h"
#include "engine/Debug.h"
#include "engine/Device.h"
#include "engine/Gallery.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "sdk/NativeEventConst.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKMgr.h"
#include "sdk/SdkTexts.h"
#include "uikit/Controls.h"

namespace fs = std::filesystem;

namespace {

// Weak, so that it does not keep a destroyed component in memory; a pointer that still locks may
// belong to a destroyed object, which is why IsAlive is tested as well.
std::weak_ptr<NativeToolkit> g_instance;
std::optional<java::AndroidJavaClass> g_obj;  // the toolkit class, made with the instance on Android
std::weak_ptr<engine::GameObject> g_screenshotCamera;

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

using Event = nlohmann::ordered_json;

Event MakeEvent(std::string_view name) {
    Event e;
    e[std::string(NativeEventConst::EVENT_ID_KEY)] = name;
    return e;
}

// A file or album name that stays inside its folder.
bool PlainName(const std::string& name) {
    // File names are checked with the extension already added, so "a/b.png" is refused and "..png"
    // passes. An empty album name fails too, which makes an album necessary for a screenshot on
    // Android.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Tests for exactly "png", as the encoder choice in SaveRoutine does; the two must agree or the
// file's content would not fit its extension. "PNG" gives .jpg and JPEG data.
std::string Extension(const std::string& fileType) { return fileType == "png" ? ".png" : ".jpg"; }

engine::Rect WholeScreenIfEmpty(engine::Rect area) {
    // Just the all-zero area means the whole screen; {10, 0, 0, 0} is passed on and then refused
    // by ReadArea.
    if (area.x == 0 && area.y == 0 && area.width == 0 && area.height == 0)
        return {0, 0, static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height())};
    return area;
}

// The pixels of a screen area; an area that is not finite, of no size or larger than the screen
// throws std::invalid_argument (a capture failure, never a cast out of range or a texture the
// screen cannot fill).
std::shared_ptr<engine::Texture2D> ReadArea(engine::Rect area) {
    const float sw = static_cast<float>(engine::Screen::width());
    const float sh = static_cast<float>(engine::Screen::height());
    // On a 1080 x 1920 screen a width of 1080 passes, while 1081, 0.5 and NaN throw. x and y may
    // be negative, down to minus the screen's size, so an area may lie partly outside.
    const auto within = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
    if (!within(area.x, -sw, sw) || !within(area.y, -sh, sh) || !within(area.width, 1.0f, sw) || !within(area.height, 1.0f, sh))
        throw std::invalid_argument("cannot capture the screen area (" + std::to_string(area.x) + ", " + std::to_string(area.y) +
                                    ", " + std::to_string(area.width) + " x " + std::to_string(area.height) + ") of a " +
                                    std::to_string(engine::Screen::width()) + " x " + std::to_string(engine::Screen::height()) +
                                    " screen");
    const int w = static_cast<int>(area.width);
    const int h = static_cast<int>(area.height);
    auto texture = std::make_shared<engine::Texture2D>(w, h, engine::TextureFormat::RGB24, false);
    engine::ReadPixels(*texture, area, 0, 0);
    texture->Apply();
    return texture;
}

// ReadArea, with a failure told in `failure` (and no texture) instead of thrown.
std::shared_ptr<engine::Texture2D> Capture(engine::Rect area, std::string& failure) {
    // Catching here lets the callers go on to restore the render target and to report the failure
    // through SaveRoutine.
    try {
        return ReadArea(area);
    } catch (const std::exception& e) {
        failure = e.what();
        return nullptr;
    }
}

// Where a screenshot goes, and whether its names are plain.
std::pair<std::string, bool> ScreenshotPath(const std::string& fileName, const std::string& albumName, const std::string& fileType) {
    const std::string name = fileName + Extension(fileType);
    const std::string persistent = engine::Application::persistentDataPath();
    if (!OnAndroid()) return {persistent + "/" + name, PlainName(name)};
    const bool ok = PlainName(name) && PlainName(albumName);
    const fs::path folder = fs::path(persistent) / albumName;
    // No folder is made for a refused name. An error in making it is ignored here and shows when
    // SaveRoutine cannot open the file.
    if (ok) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return {(folder / name).string(), ok};
}


}  // namespace

NativeToolkit* NativeToolkit::Instance() {
    if (auto existing = g_instance.lock(); existing && engine::Object::IsAlive(existing.get())) return existing.get();
    auto object = engine::GameObject::Create(std::string(kTypeName));
    auto component = object->AddComponent<NativeToolkit>();
    // Set before the class is opened: if that throws, the component stays and Toolkit opens the
    // class on its next call.
    g_instance = component;
    if (OnAndroid() && !g_obj) g_obj.emplace(kToolkitClass);
    return component.get();
}

void NativeToolkit::Awake() {
    // A second component, not made by Instance, destroys its whole game object. While Instance is
    // making one, the pointer is still unset or dead, so the new component survives.
    auto existing = g_instance.lock();
    if (existing && existing.get() != this && engine::Object::IsAlive(existing.get())) engine::Destroy(gameObject());
}

void NativeToolkit::OnDestroy() {
    // A duplicate on its way out must not clear the pointer to the instance in use.
    if (g_instance.lock().get() == this) g_instance.reset();
}

// Doubles as the platform test of the callers: null means there is nothing to call. Instance runs
// first, so the component that takes the answers exists before a request goes out.
const java::AndroidJavaClass* NativeToolkit::Toolkit() {
    if (!OnAndroid()) return nullptr;
    Instance();
    if (!g_obj) g_obj.emplace(kToolkitClass);
    return &*g_obj;
}

engine::Multicast<const std::string&>& NativeToolkit::OnDownload() {
    static engine::Multicast<const std::string&> handlers;
    return handlers;
}

void NativeToolkit::OnMessage(std::string_view method, const std::string& arg) {
    // The names must match what the Java side sends; an unknown one is ignored without a log line.
    if (method == "OnPickImage") OnPickImage(arg);
    else if (method == "OnCameraFinished") OnCameraFinished(arg);
    else if (method == "OnPickContactFinished") OnPickContactFinished(arg);
    else if (method == "OnDialogPress") OnDialogPress(arg);
    else if (method == "OnRatePress") OnRatePress(arg);
    else if (method == "OnDownloadChange") OnDownloadChange(arg);
}

// ---- images ----

void NativeToolkit::CreateScreenShotCamera() {
    if (auto existing = g_screenshotCamera.lock(); existing && engine::Object::IsAlive(existing.get())) return;
    auto object = engine::GameObject::Create("ScreenShotCamera");
    object->localPosition = {0, 0, 0};
    const float scale = 0.002777778f;
    object->localScale = {scale, scale, scale};
    object->layer = 8;
    auto camera = object->AddComponent<engine::Camera>();
    camera->depth = -1;
    // 256 is 1 << 8, the bit of layer 8 set above; a new layer number has to be carried into this
    // mask and the event mask below.
    camera->cullingMask = 256;
    camera->clearFlags = engine::Camera::ClearFlags::Depth;
    camera->orthographic = true;
    camera->orthographicSize = 1;
    camera->nearClipPlane = -5;
    camera->farClipPlane = 5;
    camera->rect = {0, 0, 1, 1};
    auto events = object->AddComponent<uikit::UICamera>();
    events->eventReceiverMask = 256;
    g_screenshotCamera = object;
}

void NativeToolkit::ScreenShotCameraSaveImage(const std::string& fileName, const std::string& albumName, const std::string& fileType,
                                              engine::Rect screenArea) {
    auto object = g_screenshotCamera.lock();
    engine::Camera* camera = object && engine::Object::IsAlive(object.get()) ? object->GetComponent<engine::Camera>().get() : nullptr;
    // CreateScreenShotCamera has to be called first; unlike a failed capture, this reaches the
    // caller as an exception, with no event.
    if (!camera) throw std::logic_error("ScreenShotCameraSaveImage: the screenshot camera has not been made");
    auto target = std::make_shared<engine::RenderTexture>(engine::Screen::width(), engine::Screen::height(), 24);
    const engine::Rect area = WholeScreenIfEmpty(screenArea);
    camera->targetTexture = target;
    camera->Render();
    // The capture reads the active target, so it is switched after rendering and before Capture.
    engine::RenderTexture::set_active(target.get());
    std::string failure;
    std::shared_ptr<engine::Texture2D> texture = Capture(area, failure);
    // Undone even after a failed capture, and before the target is destroyed, so neither the
    // camera nor the active slot is left pointing at it.
    camera->targetTexture.reset();
    engine::RenderTexture::set_active(nullptr);
    engine::DestroyImmediate(target.get());
    auto [path, ok] = ScreenshotPath(fileName, albumName, fileType);
    NativeToolkit* self = Instance();
    self->StartCoroutine(self->SaveRoutine(std::move(texture), fileType, path, ok, ImageType::SCREENSHOT, std::move(failure)));
}

void NativeToolkit::SaveScreenshot(const std::string& fileName, const std::string& albumName, const std::string& fileType,
                                   engine::Rect screenArea) {
    engine::Debug::Log("Save screenshot to gallery " + fileName);
    NativeToolkit* self = Instance();
    // The area is settled now but read at the end of the frame. If the screen turns from 1920 to
    // 1080 wide in between, ReadArea refuses it and the save is reported as failed.
    self->StartCoroutine(self->ScreenshotRoutine(fileName, albumName, fileType, WholeScreenIfEmpty(screenArea)));
}

// The parameters are values because the coroutine outlives the call that started it; references to
// the caller's texts could dangle after the first wait.
engine::Routine NativeToolkit::ScreenshotRoutine(std::string fileName, std::string albumName, std::string fileType, engine::Rect area) {
    co_await engine::WaitForEndOfFrame{};
    std::string failure;
    std::shared_ptr<engine::Texture2D> texture = Capture(area, failure);
    auto [path, ok] = ScreenshotPath(fileName, albumName, fileType);
    co_await SaveRoutine(std::move(texture), fileType, path, ok, ImageType::SCREENSHOT, std::move(failure));
}

void NativeToolkit::SaveImage(const std::shared_ptr<engine::Texture2D>& texture, const std::string& fileName, const std::string& fileType) {
    engine::Debug::Log("Save image to gallery " + fileName);
    const std::string name = fileName + Extension(fileType);
    const std::string path = engine::Application::persistentDataPath() + "/" + name;
    NativeToolkit* self = Instance();
    // The texture still belongs to the caller: with the IMAGE kind SaveRoutine does not destroy
    // it.
    self->StartCoroutine(self->SaveRoutine(texture, fileType, path, PlainName(name), ImageType::IMAGE));
}

// Encodes, writes the file on Android, then reports. A run ends with one result event, preceded by
// at most one error event, since a failure before the write skips the write.
engine::Routine NativeToolkit::SaveRoutine(std::shared_ptr<engine::Texture2D> texture, std::string fileType, std::string path, bool pathOk,
                                           ImageType kind, std::string failure) {
    const auto raiseError = [](const std::string& why) {
        Event error = MakeEvent(NativeEventConst::IMAGE_SAVE_ERROR);
        error["error"] = why;
        NativeUtils::CallBackToLua(error);
    };
    // A capture that failed, or no texture, is told as a failed write is: the error, then the
    // kind's event with "res" false.
    bool written = false;
    std::vector<std::uint8_t> bytes;
    if (failure.empty() && !texture) failure = "no texture to save";
    if (failure.empty()) {
        try {
            bytes = fileType == "png" ? texture->EncodeToPNG() : texture->EncodeToJPG(75);
            // Means encoded at this point. On Android it is cleared and set again by the file
            // step; elsewhere that step is skipped and the encoding's result is what res reports.
            written = true;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    // A screenshot's texture is ours: released once encoded.
    if (kind == ImageType::SCREENSHOT && texture) engine::DestroyImmediate(texture.get());
    texture.reset();
    if (!failure.empty()) raiseError(failure);
    if (OnAndroid()) {
        if (written) {
            // Cleared first, so that whichever step below throws, the result stays false.
            written = false;
            try {
                if (!pathOk) throw std::runtime_error("refused: \"" + path + "\" is not a plain file or album name");
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                if (!out) throw std::runtime_error("cannot open " + path + " for writing");
                out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                // Closed by hand because buffered bytes may fail only when flushed, on a full disk
                // for instance; the destructor would hide that.
                out.close();
                if (!out) throw std::runtime_error("cannot write " + path);
                written = true;
            } catch (const std::exception& e) {
                raiseError(e.what());
            }
        }
        // At least half a second of real time passes before the result event, after a failure as
        // well; the loop gives up control each frame.
        const double start = engine::Time::realtimeSinceStartup();
        while (engine::Time::realtimeSinceStartup() - start < 0.5) co_await engine::WaitForNextFrame{};
    }
    Event done = MakeEvent(kind == ImageType::SCREENSHOT ? NativeEventConst::SCREEN_SHOT : NativeEventConst::IMAGE_SAVE);
    done["res"] = written;
    done["path"] = path;
    NativeUtils::CallBackToLua(done);
}

void NativeToolkit::PickImage(const std::string& json) {
    if (const auto* c = Toolkit()) c->CallStatic("pickImageFromGallery", json);
}

void NativeToolkit::TakeCameraShot(const std::string& json) {
    if (const auto* c = Toolkit()) c->CallStatic("takeCameraShot", json);
}

std::shared_ptr<engine::Texture2D> NativeToolkit::LoadImageFromFile(const std::string& path) {
    // Three ways to end without a texture: a cancelled pick and data that is no image both give
    // null, while an unreadable path throws.
    if (path == "Cancelled") return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("LoadImageFromFile: cannot read " + path);
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = std::move(whole).str();
    auto texture = std::make_shared<engine::Texture2D>(128, 128, engine::TextureFormat::RGB24, false);
    std::string error;
    if (!texture->LoadImage(bytes, &error)) {
        engine::Debug::LogWarning("LoadImageFromFile: not an image, nothing delivered: " + path + " (" + error + ")");
        engine::DestroyImmediate(texture.get());
        return nullptr;
    }
    return texture;
}

void NativeToolkit::OnPickImage(const std::string& path) { StartCoroutine(DeliverPicked(path)); }

void NativeToolkit::OnCameraFinished(const std::string& path) { StartCoroutine(DeliverPicked(path)); }

engine::Routine NativeToolkit::DeliverPicked(std::string path) {
    auto texture = LoadImageFromFile(path);
    if (texture) {
        // The scripts' handlers hold it from here on (engine/Object.h).
        SDKMgr::Instance()->TextureNotifyHandle(std::string(NativeEventConst::IMAGE_PICKED), texture.get());
    }
    // Keeps the shared pointer alive until the next frame, and its co_await is what makes this
    // function a coroutine.
    co_await engine::WaitForNextFrame{};
}

void NativeToolkit::SaveToGallery(const std::string& path) { engine::Gallery::SaveImageToGallery(path, "Share", "share.jpg"); }

// ---- dialogs, contacts, e-mail ----

void NativeToolkit::PickContact() {
    if (const auto* c = Toolkit()) c->CallStatic("pickContact");
}

void NativeToolkit::OnPickContactFinished(const std::string& json) {
    const SdkTexts::Contact contact = SdkTexts::ReadContact(json);
    Event e = MakeEvent(NativeEventConst::PICK_CONTACT);
    e["name"] = contact.name;
    e["number"] = contact.number;
    e["email"] = contact.email;
    NativeUtils::CallBackToLua(e);
}

void NativeToolkit::OnIOSContact(const std::string& text) {
    Event e = MakeEvent(NativeEventConst::IOS_CONTACT);
    // The text is stored as a string, not parsed, so receivers have to parse it themselves. The
    // key's spelling is part of what they look up.
    e["josnData"] = text;
    SDKMgr::Instance()->AndroidNotifyHandle(e.dump());
}

void NativeToolkit::SendEmail(const std::string& subject, const std::string& body, const std::string& attachmentPath, const std::string& to,
                              const std::string& cc, const std::string& bcc) {
    // The recipients come first for Java, unlike in this function's parameters; all six are texts,
    // so a mix-up would still compile.
    if (const auto* c = Toolkit()) c->CallStatic("sendEmail", to, cc, bcc, subject, body, attachmentPath);
}

void NativeToolkit::ShowConfirm(const std::string& title, const std::string& message, const std::string& /*callback*/,
                                const std::string& positive, const std::string& negative) {
    // The callback name is not used; a pressed button is handled in OnDialogPress.
    if (const auto* c = Toolkit()) c->CallStatic("showConfirm", title, message, positive, negative);
}

void NativeToolkit::ShowAlert(const std::string& title, const std::string& message, const std::string& /*callback*/,
                              const std::string& button) {
    if (const auto* c = Toolkit()) c->CallStatic("showAlert", title, message, button);
}

void NativeToolkit::OnDialogPress(const std::string& button) {
    Event e = MakeEvent(NativeEventConst::DIALOG_PRESS);
    e["res"] = button == "Yes";
    NativeUtils::CallBackToLua(e);
}

void NativeToolkit::RateApp(const std::string& title, const std::string& message, const std::string& positive, const std::string& neutral,
                            const std::string& negative, const std::string& /*storeId*/, const std::string& /*callback*/) {
    if (const auto* c = Toolkit()) c->CallStatic("rateThisApp", title, message, positive, neutral, negative);
}

void NativeToolkit::OnRatePress(const std::string& answer) {
    Event e = MakeEvent(NativeEventConst::RATE_PRESS);
    e["res"] = answer;
    NativeUtils::CallBackToLua(e);
}

// ---- location and locale ----

bool NativeToolkit::StartLocation() {
    if (!engine::LocationService::isEnabledByUser()) {
        engine::Debug::Log("Location service disabled");
        return false;
    }
    // A service that is running or still starting is left alone, so true means enabled and
    // requested, not that a position is available.
    if (engine::LocationService::status() != engine::LocationServiceStatus::Running &&
        engine::LocationService::status() != engine::LocationServiceStatus::Initializing) {
        engine::Debug::Log("Start location service");
        engine::LocationService::Start(10.0f, 1.0f);
    }
    return true;
}

float NativeToolkit::GetLongitude() {
    // 0 stands for a disabled service and is also a real longitude, so callers cannot tell them
    // apart from the value.
    return engine::LocationService::isEnabledByUser() ? engine::LocationService::lastData().longitude : 0.0f;
}

float NativeToolkit::GetLatitude() {
    return engine::LocationService::isEnabledByUser() ? engine::LocationService::lastData().latitude : 0.0f;
}

void NativeToolkit::StopLocation() { engine::LocationService::Stop(); }

std::string NativeToolkit::GetCountryCode() {
    const auto* c = Toolkit();
    return c ? c->CallStatic<java::JavaText>("getLocale").value_or("") : std::string();
}

std::string NativeToolkit::GetLanguageCode() {
    const auto* c = Toolkit();
    // The spelling is part of the call: Java methods are looked up by name, so changing it here
    // alone would make the lookup fail.
    return c ? c->CallStatic<java::JavaText>("getLanuageCode").value_or("") : std::string();
}

// ---- notifications ----

void NativeToolkit::ScheduleLocalNotification(const std::string& title, const std::string& message, int id, int delayInMinutes,
                                              const std::string& sound, bool vibrate, const std::string& smallIcon,
                                              const std::string& largeIcon) {
    // The braces fix the numbers as 32-bit values, matching Java's int, and refuse a narrowing
    // conversion at compile time.
    if (const auto* c = Toolkit())
        c->CallStatic("scheduleLocalNotification", title, message, std::int32_t{id}, std::int32_t{delayInMinutes}, sound, vibrate, smallIcon,
                      largeIcon);
}

void NativeToolkit::ClearLocalNotification(int id) {
    if (const auto* c = Toolkit()) c->CallStatic("clearLocalNotification", std::int32_t{id});
}

void NativeToolkit::ClearAllLocalNotifications() {
    if (const auto* c = Toolkit()) c->CallStatic("clearAllLocalNotifications");
}

bool NativeToolkit::WasLaunchedFromNotification() {
    const auto* c = Toolkit();
    return c && c->CallStatic<bool>("wasLaunchedFromNotification");
}

// ---- LINE, download, install, device ----

void NativeToolkit::LineLogin() {
    if (!OnAndroid()) return;
    const java::AndroidJavaObject line("com.corlanix.sdk.LineSDK");
    line.Call("LineLogin");
}

void NativeToolkit::LineLogout() {
    if (!OnAndroid()) return;
    const java::AndroidJavaClass line("com.corlanix.sdk.LineSDK");
    auto activity = line.GetStatic<std::optional<java::AndroidJavaObject>>("currentActivity");
    if (!activity) throw java::JavaException("java.lang.NullPointerException", "LineSDK.currentActivity is null");
    activity->Call("LineLogout");
}

void NativeToolkit::DownloadApp(const std::string& url, const std::string& savePath) {
    if (const auto* c = Toolkit()) c->CallStatic("downloadApp", url, savePath);
}

void NativeToolkit::OnDownloadChange(const std::string& progress) {
    auto& handlers = OnDownload();
    if (!handlers.empty()) handlers(progress);
}

void NativeToolkit::InstallApk(const std::string& path) {
    const auto* c = Toolkit();
    if (!c) return;
    try {
        // Must stay before installApk: a package that fails the check is logged and the Java
        // installer is not called.
        AppPackage::VerifyForInstall(path);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning("InstallApk: the package is not installed, it is not this app's: " + path + " (" + e.what() + ")");
        return;
    }
    c->CallStatic("installApk", path);
}

int NativeToolkit::GetAPILevel() {
    const auto* c = Toolkit();
    // 0 off Android, so a comparison such as level >= 26 is false there.
    return c ? c->CallStatic<std::int32_t>("getAPILevel") : 0;
}

// The margins are ignored; the page opens just as with OpenURL.
void NativeToolkit::LoadUrl(const std::string& url, int /*top*/, int /*left*/, int /*bottom*/, int /*right*/) { OpenURL(url); }

void NativeToolkit::OpenURL(const std::string& url) { engine::Application::OpenURL(url); }

bool NativeToolkit::FixAndroidOCrash() {
    if (!OnAndroid()) return false;
    // Opens its own class, not the shared toolkit handle. False means either off Android or a
    // false from Java.
    return java::AndroidJavaClass("com.lumbrook.nativetoolkit.FixAndroidOCrash").CallStatic<bool>("TryFix", true);
}
