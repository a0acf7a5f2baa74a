#pragma once
// A bar chart drawn by the program itself (QPainter): one row per bar, top to
// bottom in the order given, each with its label on the left, a bar scaled
// to the largest value, and the value's own text at the bar's end.
//
// | what                 | how it is drawn                                                     |
// |----------------------|---------------------------------------------------------------------|
// | title                | one line above the bars, bold                                       |
// | label                | whole when it fits a third of the width, else cut with "…" (the     |
// |                      | whole text is the row's tooltip)                                    |
// | bar                  | value / largest of the room left; 0 and below draw no bar           |
// | value text           | as given (the exact amount), right of the bar                       |
// | height               | a fixed row height per bar: put in a QScrollArea, hundreds of bars  |
// |                      | stay readable and the area scrolls                                  |
//
// Usage:
//     auto* chart = new BarChart;
//     chart->setTitle("已匹配金额（按部门2）");
//     chart->setBars({{"食堂", 12.6, "12.6"}, {"财务", 3, "3"}});
//     scrollArea->setWidget(chart);
#include <QString>
#include <QWidget>

#include <vector>

namespace vornicle {

class BarChart : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;
        double value = 0;
        QString valueText;
    };

    explicit BarChart(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }
    void setBars(std::vector<Bar> bars);
    const std::vector<Bar>& bars() const { return bars_; }

    // The rectangle of bar i's filled part in widget coordinates (empty for
    // a value of 0 or below): what the painter fills.
    QRect barRect(int i) const;
    // The label as drawn for row i (cut with "…" when too wide).
    QString shownLabel(int i) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        int titleHeight = 0;
        int rowHeight = 0;
        int labelWidth = 0;
        int valueWidth = 0;
        int barLeft = 0;
        int barRoom = 0;
    };
    Layout layout() const;
    int rowAt(int y) const;
    // The widest label and value text, measured once per bars or font (a
    // paint would otherwise measure every row for every row).
    void measure();

    QString title_;
    std::vector<Bar> bars_;
    double largest_ = 0;
    int widestLabel_ = 0;
    int widestValue_ = 0;
};

}  // namespace vornicle
