/*
 * Draws a horizontal bar chart, one row per bar, with labels, scaled bars and value texts. setBars
 * stores the bars, finds the largest finite value and measures the widest label and value text
 * once. layout() then works out the geometry from those cached widths and the current width on
 * every call. barRect, shownLabel, rowAt, sizeHint and paintEvent all go through layout(), so
 * painting, tooltip hit-testing and size hints use the same positions. A font change measures the
 * texts again.
 */
#include "shell/bar_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace vornicle {

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 6;

}  // namespace

BarChart::BarChart(QWidget* parent) : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    // The height is fixed at sizeHint (rows times row height), so in a scroll area the chart keeps
    // its full height and the area scrolls.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BarChart::setTitle(const QString& title)
{
    title_ = title;
    updateGeometry();
    update();
}

void BarChart::setBars(std::vector<Bar> bars)
{
    bars_ = std::move(bars);
    // NaN and infinite values are skipped; starting at 0 means that all-negative bars leave
    // largest_ at 0, and barRect then draws no bar at all.
    largest_ = 0;
    for (const Bar& b : bars_)
        if (std::isfinite(b.value))
            largest_ = std::max(largest_, b.value);
    // The measuring comes before updateGeometry and adjustSize because sizeHint reads the new
    // widest label and value.
    measure();
    updateGeometry();
    adjustSize();
    update();
}

BarChart::Layout BarChart::layout() const
{
    Layout l;
    const QFontMetrics fm = fontMetrics();
    QFont bold = font();
    bold.setBold(true);
    // Without a title this is 0, so the rows start right at the top margin.
    l.titleHeight = title_.isEmpty() ? 0 : QFontMetrics(bold).height() + kGap;
    l.rowHeight = fm.height() + 8;
    // The label column is the widest label, capped at a third of the width but never below 40
    // pixels: at width 600 with a 250-pixel label, min(250, max(40, 200)) gives 200, and
    // shownLabel cuts the text.
    l.labelWidth = std::min(widestLabel_, std::max(40, width() / 3));
    l.valueWidth = widestValue_;
    l.barLeft = kMargin + l.labelWidth + kGap;
    // The room for bars is what is left after both margins, the label column, two gaps and the
    // value column; it is clamped to 0 on a narrow widget.
    l.barRoom = std::max(0, width() - l.barLeft - kGap - l.valueWidth - kMargin);
    return l;
}

QRect BarChart::barRect(int i) const
{
    if (i < 0 || i >= static_cast<int>(bars_.size()))
        return {};
    const Layout l = layout();
    const double value = bars_[static_cast<size_t>(i)].value;
    // Written as !(x > 0) so that NaN also gives an empty rectangle.
    if (!(value > 0) || !(largest_ > 0))
        return {};
    // For value 3, largest 12.6 and a room of 300: 3 / 12.6 * 300 = 71.4, rounded to 71. The floor
    // of 1 keeps a tiny positive value visible.
    const int length = std::max(1, static_cast<int>(std::lround(value / largest_ * l.barRoom)));
    // The +2 here and the -4 in the height leave 2 pixels free above and below each bar within its
    // row.
    const int top = kMargin + l.titleHeight + i * l.rowHeight + 2;
    return QRect(l.barLeft, top, length, l.rowHeight - 4);
}

QString BarChart::shownLabel(int i) const
{
    if (i < 0 || i >= static_cast<int>(bars_.size()))
        return {};
    return fontMetrics().elidedText(bars_[static_cast<size_t>(i)].label, Qt::ElideRight, layout().labelWidth);
}

QSize BarChart::sizeHint() const
{
    const Layout l = layout();
    // The full widest label is used here, not the capped column, plus 200 pixels of bar room.
    const int w = kMargin * 2 + widestLabel_ + kGap * 2 + l.valueWidth + 200;
    const int h = kMargin * 2 + l.titleHeight + static_cast<int>(bars_.size()) * l.rowHeight;
    return {w, h};
}

QSize BarChart::minimumSizeHint() const
{
    // Only the width may shrink (to 200); the full height is kept so rows are never squeezed.
    return {200, sizeHint().height()};
}

void BarChart::measure()
{
    const QFontMetrics fm = fontMetrics();
    widestLabel_ = 0;
    widestValue_ = 0;
    for (const Bar& b : bars_) {
        widestLabel_ = std::max(widestLabel_, fm.horizontalAdvance(b.label));
        widestValue_ = std::max(widestValue_, fm.horizontalAdvance(b.valueText));
    }
}

void BarChart::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        measure();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

int BarChart::rowAt(int y) const
{
    const Layout l = layout();
    // This reverses the row-top formula of paintEvent; it gives -1 above the first row and past
    // the last one.
    const int offset = y - kMargin - l.titleHeight;
    if (offset < 0 || l.rowHeight <= 0)
        return -1;
    const int row = offset / l.rowHeight;
    return row < static_cast<int>(bars_.size()) ? row : -1;
}

bool BarChart::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos().y());
        if (row >= 0) {
            const Bar& b = bars_[static_cast<size_t>(row)];
            QToolTip::showText(help->globalPos(), b.label + QStringLiteral("：") + b.valueText, this);
        } else {
            QToolTip::hideText();
        }
        // The event is taken even when the tooltip is hidden, so the base class shows no tooltip
        // of its own.
        return true;
    }
    return QWidget::event(event);
}

void BarChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const Layout l = layout();
    if (!title_.isEmpty()) {
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(QRect(kMargin, kMargin, width() - 2 * kMargin, l.titleHeight - kGap),
                         Qt::AlignLeft | Qt::AlignVCenter, title_);
        painter.setFont(font());
    }
    const QColor barColor(0x3C, 0x78, 0xB4);
    for (int i = 0; i < static_cast<int>(bars_.size()); ++i) {
        const Bar& b = bars_[static_cast<size_t>(i)];
        const int top = kMargin + l.titleHeight + i * l.rowHeight;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(kMargin, top, l.labelWidth, l.rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                         shownLabel(i));
        const QRect bar = barRect(i);
        // Without a bar, the value text starts at the axis.
        int textLeft = l.barLeft;
        if (!bar.isEmpty()) {
            painter.fillRect(bar, barColor);
            textLeft = bar.right() + 1;
        }
        painter.drawText(QRect(textLeft + kGap / 2, top, l.valueWidth + kGap, l.rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, b.valueText);
    }
    // The axis the bars stand on.
    painter.setPen(palette().color(QPalette::Mid));
    const int axisTop = kMargin + l.titleHeight;
    // The axis is one pixel left of the bars and spans every row.
    painter.drawLine(l.barLeft - 1, axisTop, l.barLeft - 1,
                     axisTop + static_cast<int>(bars_.size()) * l.rowHeight);
}

}  // namespace vornicle
