#pragma once

#include <QAbstractButton>

// The round button at the right of a line edit that empties it; shown only
// while there is text.
class ClearButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ClearButton(QWidget* parent = nullptr);

public slots:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};
