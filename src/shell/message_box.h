#pragma once
#include "core/operator_interface.h"

#include <QString>

namespace vornicle {

// A message box of the system: caption "信息：", no owner, application modal,
// Qt's own buttons (translated), and at least wide enough that a window
// manager's title bar shows the caption beside its icon and buttons.
MessageAnswer ShowMessageBox(const QString& text, MessageButtons buttons);

// Room a title bar takes besides the caption (icon, buttons, margins).
constexpr int kTitleBarRoom = 160;

}  // namespace vornicle
