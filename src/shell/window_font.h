#pragma once
// The font of every window: the CJK font at the size of the classic desktop's
// default GUI font (9 points, 12 pixels high), the size the windows' control
// geometry and list column widths were made for.
#include <QFont>

namespace vornicle {

// "WenQuanYi Micro Hei" (where it is missing, as on Windows, "Microsoft YaHei",
// then "SimSun"), 12 pixels high (whatever the screen's resolution).
QFont WindowFont();

// Makes it the application's font, so that dialogs and message boxes use it
// too. Call once, after the application object exists.
void UseWindowFont();

}  // namespace vornicle
