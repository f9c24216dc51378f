#pragma once

#include <QStatusBar>

class QLabel;

// A status bar of panels: PanelWidths lists their widths ("500" is one panel
// 500 pixels wide), each panel shows one text.
class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString PanelWidths READ PanelWidths WRITE SetPanelWidths)

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString PanelWidths() const { return widths_; }
    void SetPanelWidths(const QString& widths);

    QLabel* Panel(int index) const { return panels_.at(index); }

private:
    QString widths_;
    QList<QLabel*> panels_;
};
