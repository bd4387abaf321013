#pragma once

#include <QString>

// The sandbox folders that run_test.sh prepared for this test process.
QString test_home();
QString test_tmp();
// The source tree (fixtures kept in git).
QString source_path(const QString& relative);
