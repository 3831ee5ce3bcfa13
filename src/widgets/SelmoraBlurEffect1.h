#pragma once
// The blurred backdrop behind dialogs: a post-process effect (engine::IImagePostProcess) on a
// camera. While the blur is on it shrinks the camera's image to a quarter of its width and
// height (integer division) with one four-tap pass at (+-1, +-1) source texels, blurs it with
// `iterations` four-tap passes whose taps lie at (+-s, +-s) source texels, s = spread x pass
// index (the first pass at 0), and shows the result stretched over the output. The spread
// grows from 0 to blurSpread over aniDuration seconds of real time after each switch-on (at
// once for 0).
//
// One switch serves the whole app: SwitchBlur (static) turns the blur on or off and enables or
// disables the live instance with it; switching off also resets the spread. The last blurred
// image (cacheBuffer, a pool temporary) stays for the scripts until the next frame's blur or the
// switch; every other temporary is given back within the frame, so at most one is held between
// frames. The blur material is made from blurShader on first need (not saved with the scene)
// and destroyed when the component is disabled; without a shader, or with one the platform
// does not support, the component disables itself before its first frame and a switch-on only
// sets the flag.
//
// The taps reach the shader as the engine's blits take them, in texture coordinates of the
// source (texels times the source's texel size). Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Component.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "engine/Template.h"

class SelmoraBlurEffect1 : public engine::GameBehaviour, public engine::IImagePostProcess {
public:
    SelmoraBlurEffect1() = default;
    SelmoraBlurEffect1(const SelmoraBlurEffect1& other);
    ~SelmoraBlurEffect1() override;
    std::string TypeName() const override { return "SelmoraBlurEffect1"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"aniDuration": 0.2, "iterations": 3, "blurSpread": 0.6, "blurShader": {"$asset": "Shaders/Blur", "type": "Shader"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    float aniDuration = 0.2f;
    int iterations = 3;
    float blurSpread = 0.6f;
    std::shared_ptr<engine::Shader> blurShader;

    // ---- process-wide ----
    static bool SwitchBlur();
    static void set_SwitchBlur(bool on);
    static int blurIndex;
    // The latest blurred image (nullptr when none is held).
    static const std::shared_ptr<engine::RenderTexture>& cacheBuffer();
    static SelmoraBlurEffect1* instance();
    // The spread in use now and the progress of its growth.
    static float currentSpread();
    static float growth();

    // One four-tap pass from source into dest with the taps at +-(spread x iteration) texels.
    void FourTapCone(const std::shared_ptr<engine::Texture>& source, const std::shared_ptr<engine::RenderTexture>& dest,
                     int iteration);
    // The blur material (made when needed; nullptr without a usable shader).
    engine::Material* material();

    void OnRenderImage(const std::shared_ptr<engine::RenderTexture>& source,
                       const std::shared_ptr<engine::RenderTexture>& destination) override;

protected:
    void Awake() override;
    void Start() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void Update() override;
    void DownSample4x(const std::shared_ptr<engine::Texture>& source, const std::shared_ptr<engine::RenderTexture>& dest);
    void Tap(const std::shared_ptr<engine::Texture>& source, const std::shared_ptr<engine::RenderTexture>& dest, float texels);
};
