#pragma once

// The one range of each of the slicing dialog's number parameters, used by
// the dialog and by zelt-slice. They lie inside the engine definitions'
// own limits, which the wrapper checks for every value it is given.
struct SliceParameterRange
{
    int minimum;
    int maximum;
    int fallback; // when neither the user nor the profile gives a value
};

namespace SliceParameters {
constexpr SliceParameterRange temperature {180, 250, 210}; // degrees C
constexpr SliceParameterRange layerThickness {50, 300, 200}; // um
constexpr SliceParameterRange infillLineSpacing {0, 10000, 2000}; // um; 0 is solid
} // namespace SliceParameters
