#include "common/log_level.h"

namespace qx {

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return "INFO";
    case LogLevel::Success: return "SUCCESS";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::District: return "DISTRICT";
    }
    return "INFO";
}

}  // namespace qx
