#include "shell/window_font.h"

#include <QApplication>

namespace vornicle {

QFont WindowFont()
{
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void UseWindowFont()
{
    QApplication::setFont(WindowFont());
}

}  // namespace vornicle
