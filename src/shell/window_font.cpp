#include "shell/window_font.h"

#include <QApplication>

namespace vornicle {

QFont WindowFont()
{
    // Debian's CJK font first, then the Chinese fonts every Windows has.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Microsoft YaHei"),
                      QStringLiteral("SimSun")});
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void UseWindowFont()
{
    QApplication::setFont(WindowFont());
}

}  // namespace vornicle
