#include "platform/gui/statusbar.h"

#include <QLabel>
#include <QLayout>

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    // Panels may run past the bar's right end, where they are cut off; they
    // must not widen the bar.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
}

void TStatusBar::setPanelWidths(const QString& widths)
{
    qDeleteAll(panels_);
    panels_.clear();
    widths_ = widths;
    for (const QString& width : widths.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        auto* panel = new QLabel(this);
        panel->setFixedWidth(width.trimmed().toInt());
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        addWidget(panel);
        panels_.append(panel);
    }
}
