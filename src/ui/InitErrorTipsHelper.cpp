#include "ui/InitErrorTipsHelper.h"

#include "core/RadavClientTrace.h"

// Completed by the UI views work: only the members used so far.
void InitErrorTipsHelper::Show(const std::string& tipsId, const std::string& errorCode, const std::string& logMessage) {
    Corlanix::RadavClientTrace::Record("InitErrorTipsHelper.Show:" + tipsId + "," + errorCode + "," + logMessage);
}

void InitErrorTipsHelper::ShowFromException(const std::string& tipsId, std::exception_ptr error) {
    std::string code = "Unknown error";
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            code = e.what();
        } catch (...) {
        }
    }
    Corlanix::RadavClientTrace::Record("InitErrorTipsHelper.ShowFromException:" + tipsId + "," + code);
}
