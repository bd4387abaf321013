#include "net/ComboCurrentCheckDelegate.h"

#include <QPainter>
#include <QPainterPath>

ComboCurrentCheckDelegate::ComboCurrentCheckDelegate(QComboBox* combo)
    : QStyledItemDelegate(combo)
    , m_combo(combo)
{
}

void ComboCurrentCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (!m_combo || index.row() != m_combo->currentIndex())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor colour = option.state.testFlag(QStyle::State_Selected) ? QColor(Qt::white) : QColor(33, 150, 243);
    painter->setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const int right = option.rect.right();
    const int cy = option.rect.center().y();
    QPainterPath mark;
    mark.moveTo(right - 20, cy + 1);
    mark.lineTo(right - 16, cy + 5);
    mark.lineTo(right - 9, cy - 5);
    painter->drawPath(mark);
    painter->restore();
}
