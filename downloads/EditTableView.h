#pragma once

#include <QTableView>

// A table view in which Delete and Backspace remove the current row through
// the model; the model decides whether the row really goes.
class EditTableView : public QTableView
{
    Q_OBJECT
public:
    explicit EditTableView(QWidget* parent = nullptr);

public slots:
    void removeOne();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
