#pragma once

// What the benchmarks share: their options and their series of times.

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace bench {

// The value after the option name, or the fallback.
inline QString arg_value(const QStringList& args, const QString& name, const QString& fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

inline double ms_of(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Milliseconds of the runs of one measurement.
struct Series {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    double median() const
    {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : (s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2);
    }
    double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

} // namespace bench
