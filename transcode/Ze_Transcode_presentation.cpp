#include "transcode/Ze_Transcode_presentation.h"

#include "app/Log.h"

void Ze_Transcode_presentation::set_geometry(const QRect& geometry)
{
    setGeometry(geometry);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Ze_Transcode_presentation::close_all()
{
    log_message(QStringLiteral("[INFO] ZeTranscode display ::close :: transmission not available in this build"));
}
