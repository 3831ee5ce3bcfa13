-- Stand-ins of the game's protocol tables for the game-master button: the message builder, the
-- network module's send and the protocol numbers. Every send is recorded in Sent.
Sent = {}
SendFails = nil

client_msg_pb = {}
function client_msg_pb.gm_menu_quest()
  return { message = "gm_menu_quest" }
end

Protocol = { Gm_Menu_Quest = 10301 }

CC = { CNetModule = {} }
function CC.CNetModule.TcpSendPbf(protocol, request)
  if SendFails then error(SendFails, 0) end
  Sent[#Sent + 1] = tostring(protocol) .. "|" .. request.message
end

function Main() end
