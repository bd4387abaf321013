#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QTimeEdit;

// One recording day of the folder dialog: the day to tick, its camera and
// the period to import.
class ZeDialog_date : public QWidget
{
    Q_OBJECT
public:
    explicit ZeDialog_date(QWidget* parent = nullptr);

    QCheckBox* get_checkbox_day() const { return m_checkbox_day; }
    QComboBox* get_combobox_camera() const { return m_combobox_camera; }
    QTimeEdit* get_timeedit_first() const { return m_timeedit_first; }
    QTimeEdit* get_timeedit_last() const { return m_timeedit_last; }

signals:
    void camera_text_changed(const QString& text);

public slots:
    void combobox_camera_text_changed(const QString& text);

private:
    QCheckBox* m_checkbox_day = nullptr;
    QHBoxLayout* m_layout = nullptr;
    QComboBox* m_combobox_camera = nullptr;
    QTimeEdit* m_timeedit_first = nullptr;
    QTimeEdit* m_timeedit_last = nullptr;
};
