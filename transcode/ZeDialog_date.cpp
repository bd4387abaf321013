/*
 * Lays out one row with a day check box, a camera list and two time edits, and relays changes of
 * the selected camera as the row's own signal; filling the controls is left to the owner, through
 * the getters.
 */
#include "transcode/ZeDialog_date.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>

ZeDialog_date::ZeDialog_date(QWidget* parent) : QWidget(parent)
{
    m_checkbox_day = new QCheckBox(this);
    m_layout = new QHBoxLayout(this);
    m_combobox_camera = new QComboBox(this);
    m_timeedit_first = new QTimeEdit(this);
    m_timeedit_last = new QTimeEdit(this);
    m_timeedit_first->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_timeedit_last->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_layout->addWidget(m_checkbox_day);
    m_layout->addWidget(new QLabel(tr("Camera"), this));
    m_layout->addWidget(m_combobox_camera);
    m_layout->addWidget(new QLabel(tr("Période"), this));
    m_layout->addWidget(m_timeedit_first);
    m_layout->addWidget(m_timeedit_last);
    connect(m_combobox_camera, &QComboBox::currentTextChanged, this, &ZeDialog_date::combobox_camera_text_changed);
}

// Re-emitting lets the owner connect to the row itself, so that sender() in its slot gives the row
// and not the inner combo box.
void ZeDialog_date::combobox_camera_text_changed(const QString& text)
{
    emit camera_text_changed(text);
}
