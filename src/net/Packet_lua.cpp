// Packet and InputPacket for the scripts. OutputPacket stays hidden: the scripts send through
// TcpClient.

#include <memory>
#include <string_view>

#include "lua/Class.h"
#include "net/InputPacket.h"
#include "net/NetBindings.h"
#include "net/Packet.h"

namespace Corlanix::TCP {

// Registers the script classes by forwarding to Packet and InputPacket. ErrorCode writes through
// SetErrorCode, while Body is given just a getter, so a script can read it but not assign it.
void BindPacket(lua::State& state) {
    lua::Class<Packet>(state, "Corlanix.TCP.Packet")
        .Static("New", [] { return std::make_shared<Packet>(); })
        .Static("SetEncrypt", [](int encrypt, const std::string& key) {
            // The script passes a plain number, which is cast without a range check, so it has to
            // be the value of a MarkType member.
            return Packet::SetEncrypt(static_cast<MarkType>(encrypt), key);
        })
        .Static("Encrypt", [](std::string_view key, lua::ByteView bytes, int offset, int count) {
            return Packet::Encrypt(key, bytes, offset, count);
        })
        .Static("Decrypt", [](std::string_view key, lua::ByteView bytes, int offset, int count) {
            return Packet::Decrypt(key, bytes, offset, count);
        })
        .Constant("PACK_LENGTH", Packet::PACK_LENGTH)
        .Constant("HEAD_LENGTH", Packet::HEAD_LENGTH)
        .Property<&Packet::PacketLength>("PacketLength")
        .Property<&Packet::BodyLength>("BodyLength")
        .Property<&Packet::CommandID>("CommandID")
        .Property("ErrorCode", [](Packet& p) { return p.ErrorCode(); }, [](Packet& p, int v) { p.SetErrorCode(v); })
        .Property("Body", [](Packet& p) { return lua::ByteView(p.Body()); })
        .Property<&Packet::IndexID>("IndexID")
        .Property<&Packet::MarkCode>("MarkCode");

    // Packet is named as the base and is bound above first. The three New overloads differ in
    // their arguments: three of them, or two that start with a number, or two that start with
    // bytes.
    lua::Class<InputPacket, Packet>(state, "Corlanix.TCP.InputPacket")
        // From a received frame without prefix, its length and the stream flag.
        .Static("New", [](lua::ByteView frame, int len, bool isStream) {
            // TcpClient::ParseMessage uses the same constructor for received frames, with len as
            // the size of the frame and isStream false.
            return std::make_shared<InputPacket>(frame, len, isStream);
        })
        // A command id and a body.
        .Static("New", [](int cmd, lua::ByteView body) {
            // The cast keeps the low 16 bits, so ids have to stay within 0 to 65535: 65537 would
            // become 1.
            return std::make_shared<InputPacket>(static_cast<std::uint16_t>(cmd), body);
        })
        // A whole frame with its prefix and the stream flag.
        .Static("New", [](lua::ByteView wholeFrame, bool isStream) {
            return std::make_shared<InputPacket>(wholeFrame, isStream);
        })
        .Method<&InputPacket::ReadByte>("ReadByte")
        .Method<&InputPacket::ReadShort>("ReadShort")
        .Method<&InputPacket::ReadInt>("ReadInt")
        .Method<&InputPacket::ReadLong>("ReadLong")
        .Method<&InputPacket::ReadString>("ReadString")
        .Method<&InputPacket::ReadByteBuffer>("ReadByteBuffer");
}

}  // namespace Corlanix::TCP
