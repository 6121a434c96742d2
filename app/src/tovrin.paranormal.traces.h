// Scrolling line traces of the instrument tabs: value i of n at
// x = 20 + i·(w − 40)/n, and a value v of full scale s at
// y = (h − 20) − (v / s)·(h − 20 − top), so 0 sits 20 px above the bottom
// and the full scale at y = top. Nothing clips. Pure.
#pragma once

#include <QLineF>
#include <QList>

#include <vector>

namespace QELTQuorvel {

struct TracePlot {
    double widthPx;
    double heightPx;
    double topPx;

    double y(double value, double fullScale) const {
        return (heightPx - 20.0) - (value / fullScale) * (heightPx - 20.0 - topPx);
    }
    // One segment per neighbouring pair; the x step is `stepOf` values wide
    // (the electric-field count for the Tesla EMF overlay), else the count.
    QList<QLineF> lines(const std::vector<double>& values, double fullScale, size_t stepOf = 0) const {
        QList<QLineF> out;
        const size_t n = stepOf ? stepOf : values.size();
        if (values.size() < 2 || n == 0) return out;
        const double step = (widthPx - 40.0) / double(n);
        out.reserve(qsizetype(values.size() - 1));
        for (size_t i = 1; i < values.size(); ++i)
            out.append(QLineF(20.0 + step * double(i - 1), y(values[i - 1], fullScale), 20.0 + step * double(i),
                              y(values[i], fullScale)));
        return out;
    }
};

}  // namespace QELTQuorvel
