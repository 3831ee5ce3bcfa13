-- Script functions on the system's delegates.
Seen = {}
function OnText(id, text) Seen[#Seen + 1] = id .. "=" .. text end
function AddHandler() NativeModule.StringCallBack:Add(OnText) return NativeModule.StringCallBack.count end
function RemoveHandler() NativeModule.StringCallBack:Remove(OnText) return NativeModule.StringCallBack.count end
