#pragma once

#include <QStatusBar>

class QLabel;

// A status bar of panels: PanelWidths lists their widths ("500" is one panel
// 500 pixels wide), each panel shows one text.
class TStatusBar : public QStatusBar {
    Q_OBJECT
    Q_PROPERTY(QString PanelWidths READ PanelWidths WRITE setPanelWidths)

public:
    explicit TStatusBar(QWidget* parent = nullptr);

    QString PanelWidths() const { return widths_; }
    // Named as uic names the setter of a layout's property.
    void setPanelWidths(const QString& widths);

    QLabel* Panel(int index) const { return panels_.at(index); }

private:
    QString widths_;
    QList<QLabel*> panels_;
};
