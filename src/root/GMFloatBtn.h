#pragma once
// The floating debug button that asks the game server for the game-master menu. On every
// interface pass, in debug or local-hot-update mode only, a 64 x 64 button "测" at the right
// edge (x = screen width - 80, y = 42 % of the screen height); pressing it runs the request in
// the Lua state. A failing chunk is a warning "[GMFloatBtn] OpenGM failed: " + the error. The
// game server must authorise game-master requests: the button only asks.

#include <string>
#include <string_view>

#include "engine/Component.h"

class GMFloatBtn : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "GMFloatBtn";
    std::string TypeName() const override { return std::string(kTypeName); }

    static constexpr const char* kLabel = "测";
    static constexpr const char* kChunk =
        "local request = client_msg_pb.gm_menu_quest()\nCC.CNetModule.TcpSendPbf(Protocol.Gm_Menu_Quest, request)";

protected:
    void OnGUI() override;

private:
    void OpenGM();
};
