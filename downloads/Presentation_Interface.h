#pragma once

#include <QString>

// One row of the download window.
class Presentation_Interface
{
public:
    virtual ~Presentation_Interface() = default;
    virtual void setType(const QString& type) = 0;
    virtual QString getFilePath() const = 0;
};
