/*
 * Paints a favourite as a rounded card and turns clicks on it into signals. paint() reads its
 * texts from the index's roles and draws from back to front: glow, card, AUTO mark, name, login,
 * menu dots. editorEvent() hands the pressed favourite's key to the view for a possible drag, then
 * on a left release tells the menu zone from the rest of the cell. Both get that zone from
 * menu_zone(), so the dots and their click area stay together.
 */
#include "net/FavorisItemDelegate.h"

#include "net/FavorisModel.h"
#include "net/FavorisTableView.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kDefaultAccent(33, 150, 243);

// Products are cut to whole numbers: (33, 150, 243) at 0.45 gives (14, 67, 109). The factor must
// not exceed 1, or a channel could pass 255.
QColor scaled(const QColor& c, double factor, int alpha)
{
    return QColor(int(c.red() * factor), int(c.green() * factor), int(c.blue() * factor), alpha);
}

} // namespace

FavorisItemDelegate::FavorisItemDelegate(FavorisModel* model, FavorisTableView* view)
    : QStyledItemDelegate(view)
    , m_model(model)
    , m_view(view)
{
}

QRect FavorisItemDelegate::menu_zone(const QRect& cell)
{
    // In a cell 250 wide at the origin, the zone starts at 208 and ends 14 pixels before the right
    // edge.
    return QRect(cell.left() + cell.width() - 42, cell.top() + 12, 28, 28);
}

QSize FavorisItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(500, 500);
}

bool FavorisItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonPress) {
        // Set on every press, so that a drag that follows carries the key.
        if (m_view)
            m_view->set_dragged_key(m_model ? m_model->get_favoris_key(index) : QString());
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            const QPoint pos = mouse->position().toPoint();
            if (menu_zone(option.rect).contains(pos))
                emit option_menu(pos, m_model, m_view);
            else
                emit connect(index, m_model);
        }
    }
    // False leaves the event unconsumed, so the view goes on with its own handling of it.
    return false;
}

void FavorisItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The roles carry plain text here: the login under BackgroundRole, the automatic flag as
    // "true" under WhatsThisRole. The base class paint() is not called, so it does not read them
    // in their usual sense.
    const QVariant label_value = index.data(Qt::DisplayRole);
    if (!label_value.isValid() || !painter->isActive())
        return;
    const QString label = label_value.toString();
    const QString login = index.data(Qt::BackgroundRole).toString();
    const QString auto_text = index.data(Qt::WhatsThisRole).toString();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    const bool automatic = auto_text.trimmed() == QLatin1String("true");
    const QColor accent = m_accent.isValid() ? m_accent : kDefaultAccent;
    const int x = option.rect.x();
    const int y = option.rect.y();
    const int w = option.rect.width();
    const int h = option.rect.height();
    const QRectF card(x + 8, y + 8, w - 16, h - 16);

    if (hovered) {
        QColor glow = accent;
        glow.setAlpha(60);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(glow, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        // The 3-pixel pen is centred 1.5 outside the card, so the glow covers the 3 pixels around
        // it and stays within the 8-pixel margin. The radius grows from 8 to 9.5 to stay parallel.
        painter->drawRoundedRect(card.adjusted(-1.5, -1.5, 1.5, 1.5), 9.5, 9.5);
    }

    QLinearGradient gradient(card.topLeft(), card.bottomLeft());
    // Without an accent the fill is grey, bluish under the mouse; the default accent serves only
    // the glow, the hover border and the AUTO mark. Alpha 165 lets the background show through.
    if (m_accent.isValid()) {
        gradient.setColorAt(0, scaled(m_accent, hovered ? 0.45 : 0.30, 165));
        gradient.setColorAt(1, scaled(m_accent, hovered ? 0.22 : 0.12, 165));
    } else if (hovered) {
        gradient.setColorAt(0, QColor(52, 58, 69, 165));
        gradient.setColorAt(1, QColor(41, 46, 55, 165));
    } else {
        gradient.setColorAt(0, QColor(46, 46, 46, 165));
        gradient.setColorAt(1, QColor(36, 36, 36, 165));
    }
    painter->setBrush(gradient);
    if (hovered)
        painter->setPen(QPen(accent, 1.7, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    else
        painter->setPen(QPen(QColor(58, 58, 58), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->drawRoundedRect(card, 8, 8);

    const int text_left = x + 18;
    int text_top = y + 18;
    const QRect zone = menu_zone(option.rect);

    if (automatic) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(kDefaultAccent);
        painter->drawEllipse(QRectF(x + 18, y + 16, 6, 6));
        QFont small = painter->font();
        small.setPointSize(9);
        small.setWeight(QFont::DemiBold);
        painter->setFont(small);
        painter->setPen(kDefaultAccent);
        painter->drawText(QRect(x + 28, y + 12, 70, 14), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("AUTO"));
        // Moves the name down 14 pixels to make room for the mark; the login follows, as it is
        // placed from text_top.
        text_top = y + 32;
    }

    // Size, weight and style are all set again, because the AUTO mark may have left its small bold
    // font in the painter.
    QFont title = painter->font();
    title.setPointSize(13);
    title.setWeight(QFont::Medium);
    title.setStyle(QFont::StyleNormal);
    painter->setFont(title);
    const QRect label_rect(text_left, text_top, zone.left() - 10 - text_left, 24);
    int size = title.pointSize() > 0 ? title.pointSize() : 10;
    // Shrinks the name a point at a time from 13 until it fits, stopping at 5; what is still too
    // wide is elided below. In a cell 250 wide the name has 208 - 10 - 18 = 180 pixels.
    for (;;) {
        const QRect needed = painter->boundingRect(label_rect, Qt::AlignLeft | Qt::AlignVCenter, label);
        if ((needed.width() <= label_rect.width() && needed.height() <= label_rect.height()) || size <= 5)
            break;
        --size;
        title.setPointSize(size);
        painter->setFont(title);
    }
    painter->setPen(Qt::white);
    painter->drawText(label_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(painter->font()).elidedText(label, Qt::ElideRight, label_rect.width()));

    if (!login.isEmpty()) {
        // Starts from the font the loop left, so the size is set afresh: a shrunken name does not
        // shrink the login.
        QFont second = painter->font();
        second.setPointSize(11);
        second.setWeight(QFont::Normal);
        second.setStyle(QFont::StyleOblique);
        painter->setFont(second);
        painter->setPen(QColor(176, 176, 176));
        const QRect login_rect(text_left, text_top + 24, 158, 18);
        painter->drawText(login_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(second).elidedText(login, Qt::ElideRight, 158));
    }

    painter->setPen(Qt::NoPen);
    painter->setBrush(hovered ? QColor(230, 230, 230) : QColor(154, 154, 154));
    const QPointF centre = QRectF(zone).center();
    for (int dy : {-5, 0, 5})
        painter->drawEllipse(QPointF(centre.x(), centre.y() + dy), 1.7, 1.7);

    painter->restore();
}
