// The double-precision tangent and power of ten that the double designer
// uses, written with +, -, *, / only so that every build on every platform
// gives the same bits (the C runtimes' tan and pow need not agree in the last
// bit). Accurate to a few units in the last place.
#pragma once

// tan(x) for |x| up to about 8e5 (a quarter million turns); beyond that, and
// for infinities and NaN, a NaN.
double PortableTan(double x);

// 10^y; +infinity above the double range, +0 below it, NaN for NaN.
double PortableExp10(double y);
