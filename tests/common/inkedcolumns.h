#ifndef INKEDCOLUMNS_H
#define INKEDCOLUMNS_H

#include <QImage>

// The first and last columns of `canvas` (dark letters on white) that hold
// any ink; both -1 when none does. Text drawn on a canvas wider than its
// widget shows by these whether it would fit.
struct InkedColumns {
    int first = -1;
    int last = -1;
};

inline InkedColumns inkedColumns(const QImage &canvas)
{
    InkedColumns columns;
    for (int x = 0; x < canvas.width(); ++x) {
        for (int y = 0; y < canvas.height(); ++y) {
            if (qGray(canvas.pixel(x, y)) < 128) {
                if (columns.first < 0)
                    columns.first = x;
                columns.last = x;
                break;
            }
        }
    }
    return columns;
}

#endif // INKEDCOLUMNS_H
