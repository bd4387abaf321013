#include "net/FavorisTableView.h"

#include "app/Settings.h"
#include "net/FavorisItemDelegate.h"
#include "net/FavorisModel.h"
#include "net/MainConnectionWidget.h"

#include <QAbstractScrollArea>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <cmath>

namespace {

constexpr int kAutoScrollMargin = 48;
constexpr int kAutoScrollStep = 18;
constexpr int kAutoScrollIntervalMs = 30;
constexpr double kDragScale = 1.05;
const QColor kDefaultAccent(33, 150, 243);

} // namespace

FavorisTableView::FavorisTableView(MainConnectionWidget* page)
    : FavorisDropTarget<QTableView>(page)
{
    set_connection_page(page);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDragDropOverwriteMode(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setShowGrid(false);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setDefaultSectionSize(260);
    verticalHeader()->setDefaultSectionSize(100);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

void FavorisTableView::set_dragged_key(const QString& key)
{
    FavorisDropTarget<QTableView>::set_dragged_key(key);
    if (MainConnectionWidget* page = connection_page())
        page->set_dragged_favoris(key);
}

bool FavorisTableView::auto_scroll_running() const
{
    return m_scroll_timer && m_scroll_timer->isActive();
}

QSize FavorisTableView::sizeHint() const
{
    const int header = horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0;
    const int rows = model() ? model()->rowCount() : 0;
    return QSize(QAbstractScrollArea::sizeHint().width(),
                 header + rows * verticalHeader()->defaultSectionSize() + 2 * frameWidth());
}

void FavorisTableView::set_drop_target(const QModelIndex& index)
{
    if (QModelIndex(m_drop_target) == index)
        return;
    m_drop_target = index;
    viewport()->update();
}

bool FavorisTableView::move_favoris(const QPoint& point)
{
    const QModelIndex index = indexAt(point);
    QModelIndex target;
    auto* favoris = qobject_cast<FavorisModel*>(model());
    if (favoris && index.isValid()) {
        if (favoris->get_favoris_key(index).isEmpty()) {
            // An empty cell stands for the end of the group: the cell after the last card.
            const int columns = favoris->columnCount();
            const int rows = favoris->rowCount();
            for (int r = 0; r < rows && !target.isValid() && columns > 0; ++r)
                for (int c = 0; c < columns; ++c) {
                    const QModelIndex cell = favoris->index(r, c);
                    if (favoris->get_favoris_key(cell).isEmpty()) {
                        target = cell;
                        break;
                    }
                }
        } else {
            target = index;
        }
    }
    set_drop_target(target);
    auto_scroll(point);
    return true;
}

void FavorisTableView::clear_feedback()
{
    set_drop_target(QModelIndex());
    stop_auto_scroll();
}

void FavorisTableView::leave_favoris()
{
    // The drag may come back: the page keeps the key.
    if (MainConnectionWidget* page = connection_page())
        page->set_dragged_favoris(dragged_key());
}

void FavorisTableView::drop_favoris(const QString& key, QDropEvent* event)
{
    auto* favoris = qobject_cast<FavorisModel*>(model());
    if (!favoris) {
        event->ignore();
        return;
    }
    int position = favoris->get_entry_position(indexAt(event->position().toPoint()));
    if (position < 0)
        position = Settings(QString()).get_favoris_count_in_group(m_group);
    event->acceptProposedAction();
    emit change_favoris_group(key, m_group, position);
}

void FavorisTableView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    auto* favoris = qobject_cast<FavorisModel*>(model());
    const bool card = favoris && !favoris->get_favoris_key(index).isEmpty();
    viewport()->setCursor(card ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTableView::mouseMoveEvent(event);
}

QColor FavorisTableView::accent_for(const QModelIndex& index) const
{
    auto* delegate = qobject_cast<FavorisItemDelegate*>(itemDelegateForIndex(index));
    if (delegate && delegate->accent_color().isValid())
        return delegate->accent_color();
    return kDefaultAccent;
}

void FavorisTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!m_drag_source.isValid() && !m_drop_target.isValid())
        return;

    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_drag_source.isValid()) {
        const QRect cell = visualRect(m_drag_source);
        if (!cell.isEmpty()) {
            const QRectF r = QRectF(cell).adjusted(8, 8, -8, -8);
            const QColor accent = accent_for(m_drag_source);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 130));
            painter.drawRoundedRect(r, 8, 8);
            QColor dash = accent;
            dash.setAlpha(130);
            QPen pen(dash, 1.5, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(r, 8, 8);
        }
    }
    if (m_drop_target.isValid() && m_drop_target != m_drag_source) {
        const QRect cell = visualRect(m_drop_target);
        if (!cell.isEmpty()) {
            const QRectF r = QRectF(cell).adjusted(8, 8, -8, -8);
            const QColor accent = accent_for(m_drop_target);
            QColor fill = accent;
            fill.setAlpha(28);
            painter.setBrush(fill);
            painter.setPen(QPen(accent, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
            painter.drawRoundedRect(r, 8, 8);
        }
    }
}

void FavorisTableView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndex index = currentIndex();
    auto* favoris = qobject_cast<FavorisModel*>(model());
    if (!index.isValid() || !favoris)
        return;
    const QString key = favoris->get_favoris_key(index);
    if (key.isEmpty())
        return;
    set_dragged_key(key);

    QAbstractItemDelegate* delegate = itemDelegateForIndex(index);
    const QRect cell = visualRect(index);
    if (!delegate || cell.isEmpty()) {
        QTableView::startDrag(supportedActions);
        return;
    }

    const qreal ratio = devicePixelRatioF();
    QPixmap card(QSize(qRound(cell.width() * ratio), qRound(cell.height() * ratio)));
    card.setDevicePixelRatio(ratio);
    card.fill(Qt::transparent);
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = QRect(QPoint(0, 0), cell.size());
        option.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver);
        QPainter painter(&card);
        delegate->paint(&painter, option, index);
    }

    QPixmap shadow(card.size());
    shadow.setDevicePixelRatio(ratio);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.drawPixmap(0, 0, card);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), cell.size()), QColor(0, 0, 0, 160));
    }

    const QSize enlarged(qRound(cell.width() * kDragScale), qRound(cell.height() * kDragScale));
    QPixmap image(QSize(qRound((enlarged.width() + 20) * ratio), qRound((enlarged.height() + 20) * ratio)));
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(0.35);
        painter.drawPixmap(QRect(QPoint(13, 15), enlarged), shadow);
        painter.setOpacity(0.9);
        painter.drawPixmap(QRect(QPoint(10, 10), enlarged), card);
    }

    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos()) - cell.topLeft();
    const QPoint hot(qRound(cursor.x() * kDragScale + 10), qRound(cursor.y() * kDragScale + 10));

    QMimeData* mime = favoris->mimeData(QModelIndexList{index});
    if (!mime)
        mime = new QMimeData;

    m_drag_source = index;
    viewport()->update();

    QPointer<FavorisTableView> self(this);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->setPixmap(image);
    drag->setHotSpot(hot);
    drag->exec(supportedActions, Qt::MoveAction);
    if (!self)
        return;
    m_drag_source = QPersistentModelIndex();
    set_drop_target(QModelIndex());
    stop_auto_scroll();
    viewport()->update();
}

void FavorisTableView::auto_scroll(const QPoint& viewportPoint)
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area) {
        stop_auto_scroll();
        return;
    }
    const QPoint p = area->viewport()->mapFromGlobal(viewport()->mapToGlobal(viewportPoint));
    const QRect r = area->viewport()->rect();
    if (!r.contains(p)) {
        stop_auto_scroll();
        return;
    }
    if (p.y() < r.top() + kAutoScrollMargin)
        m_scroll_step = -kAutoScrollStep;
    else if (p.y() > r.bottom() - kAutoScrollMargin)
        m_scroll_step = kAutoScrollStep;
    else {
        stop_auto_scroll();
        return;
    }
    if (!m_scroll_timer) {
        m_scroll_timer = new QTimer(this);
        m_scroll_timer->setInterval(kAutoScrollIntervalMs);
        connect(m_scroll_timer, &QTimer::timeout, this, &FavorisTableView::auto_scroll_tick);
    }
    if (!m_scroll_timer->isActive())
        m_scroll_timer->start();
}

void FavorisTableView::auto_scroll_tick()
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QAbstractScrollArea*>(w);
    QScrollBar* bar = area ? area->verticalScrollBar() : nullptr;
    if (!bar) {
        stop_auto_scroll();
        return;
    }
    const int before = bar->value();
    bar->setValue(before + m_scroll_step);
    if (bar->value() == before)
        stop_auto_scroll();
}

void FavorisTableView::stop_auto_scroll()
{
    if (m_scroll_timer && m_scroll_timer->isActive())
        m_scroll_timer->stop();
    m_scroll_step = 0;
}
