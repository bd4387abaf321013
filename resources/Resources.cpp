#include "resources/Resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must run outside any namespace.
static void init_ostrel_qrc() { Q_INIT_RESOURCE(ostrel); }

void ostrel_init_resources()
{
    init_ostrel_qrc();
}
