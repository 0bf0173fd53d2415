#pragma once

#include "link/qt_logging.h"

// The "qt_network_config_tool" log, written by several files of this folder.
inline const Logger &tool_log() { return get_logger(QStringLiteral("qt_network_config_tool")); }
