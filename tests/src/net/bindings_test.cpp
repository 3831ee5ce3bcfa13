// The scripts' view of packets, the TCP client and the round-trip sampler, through real LuaJIT.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/LuaException.h"
#include "engine/Debug.h"
#include "lua/State.h"
#include "net/NetBindings.h"
#include "net/NetRTT.h"
#include "net/TcpClient.h"

using namespace Corlanix::TCP;
using ::testing::HasSubstr;

namespace {

// Gives each test a new Lua state with the net bindings registered, while the TCP client, the
// round-trip sampler and the packet cipher setting are process-wide and outlive it. A test runs a
// chunk through Run, lets it store results in Lua globals, then reads them back with Global and
// compares them natively. TearDown therefore has to undo what the scripts did to the shared
// objects as well as drop the state.
class NetBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<lua::State>();
        RegisterNetBindings(*state);
    }
    void TearDown() override {
        auto tcp = TcpClient::getInstance();
        // Script functions subscribed here belong to the Lua state, so they must leave the
        // singleton's delegates before the state is destroyed. Otherwise a later raise would call
        // into a dead state.
        tcp->ReceiveTcpHanler.Clear();
        tcp->TcpErrorHandler.Clear();
        NetRTT::Instance()->Disable();
        state.reset();
        // The mark is static and would carry over into the next test's packets.
        Packet::SetEncrypt(MarkType::None, "");
    }
    // Chunks of one test share the state, so globals set by one are visible to the next and to
    // Global, whereas a chunk's locals end with it.
    void Run(const std::string& chunk) { state->DoString(chunk, "test"); }
    template <class T>
    T Global(const std::string& name) {
        return state->Get(name).As<T>();
    }
    std::unique_ptr<lua::State> state;
};

}  // namespace

TEST_F(NetBindingsTest, PacketStaticsAndTheCipher) {
    Run(R"(
        local P = Corlanix.TCP.Packet
        lengths = P.PACK_LENGTH * 100 + P.HEAD_LENGTH
        accepted = P.SetEncrypt(1, "0123456789abcdef")
        refused = P.SetEncrypt(1, "short")
        local enc = P.Encrypt("0123456789abcdef", "he\0llo", 0, 6)
        cipherLength = #enc
        plain = P.Decrypt("0123456789abcdef", enc, 0, #enc)
        local ok, err = pcall(P.Decrypt, "0123456789abcdef", "0123456789abcdef", 0, 16)
        badDecrypt = err
        local p = P.New()
        fresh = p.PacketLength * 1000 + p.BodyLength + p.CommandID + p.IndexID + p.MarkCode + #p.Body
        p.ErrorCode = 65537
        errorCode = p.ErrorCode
    )");
    // 4 * 100 + 10: a 4-byte length prefix and a 10-byte head made of command (2), index (4), mark
    // (2) and error code (2).
    EXPECT_EQ(Global<int>("lengths"), 410);
    EXPECT_TRUE(Global<bool>("accepted"));
    EXPECT_FALSE(Global<bool>("refused"));
    // The refused short key leaves the mark set by the accepted call before it.
    EXPECT_EQ(Packet::CacheMark, MarkType::Encrypt);
    // Six bytes of input are padded up to one full 16-byte cipher block.
    EXPECT_EQ(Global<int>("cipherLength"), 16);
    // The explicit length 6 keeps the embedded zero; without it the expected string would stop at
    // "he".
    EXPECT_EQ(Global<std::string>("plain"), std::string("he\0llo", 6));
    EXPECT_THAT(Global<std::string>("badDecrypt"), HasSubstr("bad decrypt"));
    // An empty packet's PacketLength already counts prefix and head, 4 + 10 = 14, and the other
    // summed fields are zero, giving 14 * 1000 + 0.
    EXPECT_EQ(Global<int>("fresh"), 14000);
    // The error code is held in 16 bits, so 65537 (0x10001) wraps to 1.
    EXPECT_EQ(Global<int>("errorCode"), 1);
}

TEST_F(NetBindingsTest, InputPacketCreationFormsAndReaders) {
    Run(R"(
        local I = Corlanix.TCP.InputPacket
        local p = I.New(7, "\1\0\0\0" .. "\2\0\0\0ok" .. "\0\9")
        cmd = p.CommandID
        first = p:ReadInt()
        text = p:ReadString()
        zero = p:ReadByte()
        nine = p:ReadByte()
        local ok, err = pcall(p.ReadByte, p)
        pastEnd = err
        -- a received frame without prefix: cmd 0x0102, index 3, mark 0, error -1, body "ab"
        local frame = "\2\1" .. "\3\0\0\0" .. "\0\0" .. "\255\255" .. "ab"
        local r = I.New(frame, #frame, false)
        received = string.format("%d/%d/%d/%d/%s", r.CommandID, r.IndexID, r.MarkCode, r.ErrorCode, r.Body)
        local whole = I.New("\12\0\0\0" .. frame, false)
        wholeBody = whole:ReadByteBuffer(2)
        local ok2, err2 = pcall(I.New, "\1\2\3", 3, false)
        short = err2
    )");
    EXPECT_EQ(Global<int>("cmd"), 7);
    // The readers share one advancing position: four little-endian bytes give 1, the string takes
    // a 4-byte length of 2 plus "ok", and two single bytes follow. The next read then finds
    // nothing left and raises an error.
    EXPECT_EQ(Global<int>("first"), 1);
    EXPECT_EQ(Global<std::string>("text"), "ok");
    EXPECT_EQ(Global<int>("zero"), 0);
    EXPECT_EQ(Global<int>("nine"), 9);
    EXPECT_THAT(Global<std::string>("pastEnd"), HasSubstr("past the end"));
    // Head fields are little-endian, so bytes 2, 1 give 0x0102 = 258, and the error code is
    // signed, so 255, 255 reads as -1.
    EXPECT_EQ(Global<std::string>("received"), "258/3/0/-1/ab");
    // The prefix counts what follows it, not itself: 10 head bytes + 2 body bytes = 12.
    EXPECT_EQ(Global<std::string>("wholeBody"), "ab");
    EXPECT_THAT(Global<std::string>("short"), HasSubstr("shorter than"));
}

TEST_F(NetBindingsTest, TcpClientDelegatesAreReadAndReplacedByTheScripts) {
    auto tcp = TcpClient::getInstance();
    bool nativeCalled = false;
    // Subscribed before the script runs, so that the script's plain assignment has an existing
    // subscriber to displace.
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>&) { nativeCalled = true; });
    Run(R"(
        local tcp = Corlanix.TCP.TcpClient.getInstance()
        connected = tcp:isConnected()
        tcp.ReceiveTcpHanler = function(p) got = p.CommandID .. ":" .. p.Body end
        tcp.TcpErrorHandler = function(text) errorText = text end
        local function second(text) secondText = text end
        tcp.TcpErrorHandler:Add(second)
        count = tcp.TcpErrorHandler.count
    )");
    EXPECT_FALSE(Global<bool>("connected"));
    // Assignment leaves one subscriber and Add appends a second.
    EXPECT_EQ(Global<int>("count"), 2);
    // Handlers run inside this call, so their globals can be read straight afterwards.
    tcp->TcpErrorHandler("first");
    EXPECT_EQ(Global<std::string>("errorText"), "first");
    EXPECT_EQ(Global<std::string>("secondText"), "first");
    tcp->ReceiveTcpHanler(std::make_shared<InputPacket>(9, Bytes{'h', 'i'}));
    EXPECT_EQ(Global<std::string>("got"), "9:hi");
    EXPECT_FALSE(nativeCalled) << "assigning replaces the subscribers";
    tcp->TcpErrorHandler("Disconnect");
    EXPECT_EQ(Global<std::string>("errorText"), "Disconnect");
    Run("Corlanix.TCP.TcpClient.getInstance().TcpConnectHandler:Clear()");
    Run("Corlanix.TCP.TcpClient.getInstance().TcpErrorHandler = nil");
    // Assigning nil empties the delegate, removing both the assigned function and the added one.
    EXPECT_FALSE(tcp->TcpErrorHandler.HasSubscribers());
    // A script error in a handler reaches the raiser.
    Run("Corlanix.TCP.TcpClient.getInstance().ReceiveTcpHanler = function(p) error('handler failed') end");
    EXPECT_THROW(tcp->ReceiveTcpHanler(std::make_shared<InputPacket>(1, Bytes{})), LuaException);
}

TEST_F(NetBindingsTest, NetRTTFromTheScripts) {
    Run(R"(
        local rtt = Corlanix.TCP.NetRTT.Instance
        rtt:Enable()
        enabled = rtt.isEnable
        rtt:Register(5, 100)
        local ok, err = pcall(rtt.Register, rtt, 5, 50)
        twice = err
        list = #rtt:GetRttList()
        text = rtt:GetRTTListString()
        rtt:CheckDiscardList()
        rtt:Disable()
        size = Corlanix.TCP.NetRTT.List_Size
    )");
    EXPECT_TRUE(Global<bool>("enabled"));
    // The first argument alone is the key: 5 is refused the second time although the other value
    // changed from 100 to 50.
    EXPECT_THAT(Global<std::string>("twice"), HasSubstr("already registered"));
    // Registering only starts a measurement; with no reply recorded the list and its text stay
    // empty.
    EXPECT_EQ(Global<int>("list"), 0);
    EXPECT_EQ(Global<std::string>("text"), "");
    EXPECT_EQ(Global<int>("size"), 5000);
    // Scripts and native code share one instance, so the script's Disable shows here.
    EXPECT_FALSE(NetRTT::Instance()->isEnable());
}

TEST_F(NetBindingsTest, BytesReadInPlaceKeepEveryByteAndAnythingElseIsRefused) {
    // The functions that read their bytes in place, each given bytes with zeros and, in a pcall,
    // something that is not a string.
    Run(R"(
        local P, I = Corlanix.TCP.Packet, Corlanix.TCP.InputPacket
        local key = "0123456789abcdef"
        local bytes = "\0a\0\255\0"
        local p = I.New(3, bytes)
        body = p.Body
        roundTrip = P.Decrypt(key, P.Encrypt(key, bytes, 0, #bytes), 0, 16)
        local frame = "\3\0" .. "\1\0\0\0" .. "\0\0" .. "\0\0" .. bytes
        fromFrame = I.New(frame, #frame, false).Body
        fromWhole = I.New(string.char(#frame, 0, 0, 0) .. frame, false).Body
        refused = {}
        local calls = {
            function() return P.Encrypt(key, 12, 0, 1) end,
            function() return P.Decrypt(key, {}, 0, 1) end,
            function() return I.New(3, true) end,
            function() return I.New(nil, 0, false) end,
        }
        for i, f in ipairs(calls) do
            local ok, err = pcall(f)
            refused[i] = ok and "accepted" or tostring(err)
        end
    )");
    // The length is given because the text starts with a zero byte and would otherwise become an
    // empty string.
    const std::string bytes("\0a\0\xff\0", 5);
    EXPECT_EQ(Global<std::string>("body"), bytes);
    EXPECT_EQ(Global<std::string>("roundTrip"), bytes);
    EXPECT_EQ(Global<std::string>("fromFrame"), bytes);
    // The prefix byte is #frame = 10 + 5 = 15; string.char can hold it in one byte only because
    // the frame is shorter than 256.
    EXPECT_EQ(Global<std::string>("fromWhole"), bytes);
    // The cipher calls name the argument; the packet's overloads say that none takes them.
    const char* expected[] = {"string (bytes)", "string (bytes)", "New", "New"};
    // Lua tables count from 1 and the C++ array from 0, hence i - 1 below. Each entry is first
    // copied to a global because Global looks values up by name. A call that wrongly succeeded
    // would hold "accepted", which matches none of the expected texts.
    for (int i = 1; i <= 4; ++i) {
        Run("item = refused[" + std::to_string(i) + "]");
        EXPECT_THAT(Global<std::string>("item"), HasSubstr(expected[i - 1])) << "call " << i;
    }
}
