#pragma once
// 16.16 fixed point, signed and unsigned, saturating instead of wrapping. Real numbers travel
// in game packets in this form.
#include <cstdint>

using Fixed = int32_t;           // signed 16.16
using UnsignedFixed = uint32_t;  // unsigned 16.16

Fixed Fixed_FromInt(int32_t v);                                  // saturates beyond -32768..32767
UnsignedFixed Fixed_FromUnsigned(uint32_t v);                    // saturates beyond 65535
int32_t Fixed_ToInt(Fixed v);                                    // nearest integer, halves away from zero
uint32_t Fixed_ToUnsigned(UnsignedFixed v);                      // nearest integer, halves up
UnsignedFixed Fixed_MulUnsigned(UnsignedFixed a, UnsignedFixed b);  // saturates; 0 when either is 0
UnsignedFixed Fixed_DivUnsigned(UnsignedFixed a, UnsignedFixed b);  // saturates; 0 when either is 0
