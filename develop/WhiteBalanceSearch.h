#pragma once
// The white-balance setting that neutralises a measured colour: the
// temperature whose gains best even out red against blue (201 candidates,
// 2000..12000 K in steps of 50, the lower one winning a tie), and the tint
// left by the green against the other two. Shared by the picker and the
// automatic balance.
namespace orv::develop {

struct WbEstimate {
    double temperature = 6500;
    double rawTint = 0;  // unclamped: -100·ln(q)/ln 2.2
};

// `r`, `g`, `b`: mean display-encoded colour, 0..1. Each mean is floored at
// 0.004 and linearised with gamma 2.2.
WbEstimate estimateWhiteBalance(double r, double g, double b);

}  // namespace orv::develop
