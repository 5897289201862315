// Constants of the pixel engine's colour arithmetic.
#pragma once

// 1/255 in single precision (0.003921568859368563): the factor that maps a colour channel to 0..1.
constexpr float kInv255 = 1.0f / 255.0f;
