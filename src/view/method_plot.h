#pragma once
// The picture of a pump method: the solvent shares A to D and the total flow over the run, the
// contact events at their times, and the pressure limits when the method watches pressure.
// Measured values (flow and pressure read while the gradient ran) may be drawn over it.
#include <string>
#include <vector>

#include "host/ostrel_method.h"
#include "view/svg.h"

namespace ostrel::view {

// One reading taken while a gradient ran: minutes from its start, ml/min, bar.
struct TracePoint {
    double minutes = 0;
    double flow = 0;
    double pressure = 0;
    bool hasPressure = false;
};

struct MethodPlot {
    Panel composition;  // %A .. %D, 0 to 100 %
    Panel flow;         // total flow, ml/min
    Panel pressure;     // limits and measured pressure, bar
    bool hasPressurePanel = false;
    double runMinutes = 0;  // the end of the time axis's data (stop time, or last point or event)
};

// The programmed flow and shares over time: the first point holds from 0, lines between points,
// the last point holds to the stop time; the initial values throughout without a gradient.
// Each entry is (minutes, value); solvent 0..3, or -1 for the flow.
std::vector<std::pair<double, double>> ProgrammedProfile(const COstrelMethod& method, int solvent);

// Lays the plot out (scales, series, levels, markers) without drawing it.
MethodPlot PlanMethodPlot(const COstrelMethod& method, const std::vector<TracePoint>& measured = {});
// The whole picture as an SVG document.
std::string MethodPlotSvg(const COstrelMethod& method, const std::string& title,
                          const std::vector<TracePoint>& measured = {});

}  // namespace ostrel::view
