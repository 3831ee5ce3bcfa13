#pragma once
// A scratch card on the engine stand-in: an 800 x 600 screen, an orthographic camera named
// "ChildCamera" that maps one screen pixel to one world unit (the screen centre at the origin),
// a card widget centred there with a picture of its own size, the pointer held and moved by
// card pixel, and the audio cues the event hub hands on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "engine/RenderTexture.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "minigames/Scratch.h"
#include "sdk/NativeUtils.h"
#include "uikit/UIKit.h"

namespace scratch {

class CardTest : public ::testing::Test {
protected:
    static constexpr float kFrame = 0.125f;

    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        clock_ = std::make_shared<engine::ManualClock>();
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Error || type == engine::LogType::Warning) problems.push_back(text);
        });
        uikit::RegisterComponents();
        RegisterScratchComponents();
        engine::Screen::SetResolution(800, 600);
        auto camObject = engine::GameObject::Create("ChildCamera");
        camObject->localPosition = {0, 0, -100};
        camera = camObject->AddComponent<engine::Camera>().get();
        camera->orthographicSize = 300.0f;
        camObject->AddComponent<uikit::UICamera>();
        NativeUtils::SetSink([this](const std::string& json) { cues.push_back(json); });
    }
    void TearDown() override {
        NativeUtils::SetSink({});
        engine::Engine::Shutdown();
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(kFrame);
            engine::Engine::Get().Step(kFrame);
        }
    }

    // An opaque picture of the given size, every pixel (0.5, 0.5, 0.5, 1).
    static std::shared_ptr<engine::Texture2D> Picture(int w, int h) {
        auto t = std::make_shared<engine::Texture2D>(w, h, engine::TextureFormat::RGBA32, false, "Card");
        t->SetPixels(std::vector<engine::Color>(static_cast<size_t>(w) * static_cast<size_t>(h), {0.5f, 0.5f, 0.5f, 1.0f}));
        t->Apply();
        return t;
    }

    // The card object, inactive, with its texture widget of the picture's size.
    std::shared_ptr<engine::GameObject> Card(int w, int h) {
        auto go = engine::GameObject::Create("Card");
        go->SetActive(false);
        auto widget = go->AddComponent<uikit::UITexture>();
        widget->set_mainTexture(Picture(w, h));
        widget->set_width(w);
        widget->set_height(h);
        size_ = {static_cast<float>(w), static_cast<float>(h)};
        return go;
    }

    // The pointer over card pixel (x, y) (widget and picture of one size), held down.
    void Touch(float x, float y) {
        const engine::Vector3 screen{400.0f + x - size_.x / 2.0f, 300.0f + y - size_.y / 2.0f, 0.0f};
        if (!engine::Input::GetMouseButton(0)) {
            engine::Input::InjectMouseButtonDown(0, screen);
        } else {
            engine::Input::SetMousePosition(screen);
        }
        engine::Input::SetMousePosition(screen);
    }
    void Release() { engine::Input::InjectMouseButtonUp(0, engine::Input::mousePosition()); }

    int Cues() const {
        int n = 0;
        for (const auto& c : cues) n += c == R"({"Method":"PlayScratchAudio"})" ? 1 : 0;
        return n;
    }

    std::shared_ptr<engine::ManualClock> clock_;
    engine::Camera* camera = nullptr;
    engine::Vector2 size_{};
    std::vector<std::string> cues;
    std::vector<std::string> problems;
};

}  // namespace scratch
