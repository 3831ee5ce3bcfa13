/*
 * Sends sign-in to the device toolkit and ignores the JSON text.
 */
#include "sdk/SDKForIOS.h"

#include "sdk/NativeToolkit.h"

void SDKForIOS::Login(const std::string& /*json*/) { NativeToolkit::Instance()->LineLogin(); }
