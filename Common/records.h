// Records of one parse: the input window, the graphics state, apertures, macros, the region
// point buffer and the reader context. None of these records crosses into the host: their fields
// keep the order given here, but no byte offset is fixed.
#pragma once

#include <cstdint>

#include "host/ostrand.h"
#include "host/pellumin.h"

// Every allocation passes its source line and the unit's module name (kModule, defined at the
// top of each unit) to the kernel library.
#define GBR_TAG __LINE__, kModule

// Values the number readers return instead of a number.
constexpr double kNoNumber = -9.0;
constexpr double kNumberOutOfMemory = -1.0;
constexpr double kNumberMarkerShift = 0.00001;

// Values the aperture-parameter reader and the macro evaluator return instead of a number.
constexpr double kEndOfList = 100000.0;
constexpr double kNotAValue = 100001.0;
constexpr double kEndOfPrimitive = 100002.0;
constexpr double kValueMarkerShift = 0.0001;

// Growable text and number arrays start at 20 entries and grow by 20.
constexpr int32_t kArrayStep = 20;

constexpr int32_t kWindowSize = 1024;

struct InputBuffer {
    int32_t fileHandle;
    int32_t chunkLength;
    int32_t position;
    int32_t extraLength;
    int32_t charactersLeft;
    uint8_t previousChar;
    uint8_t* data;
};

struct GraphicsState {
    double previousX, previousY;
    double currentX, currentY;
    int32_t operationCode;
    int32_t axisSwap;
    char zeroOmission;
    double xStep, yStep;
    int32_t padFlag;
    char notation;
    int32_t xIntegerDigits, yIntegerDigits;
    int32_t xDecimalDigits, yDecimalDigits;
    int32_t mirrorA, mirrorB;
    double unitsFactor;
    double offsetA, offsetB;
    double scaleA, scaleB;
    double drawingScale;
    int32_t layerPolarity;
    int32_t imagePolarity;
    double imageOffsetA, imageOffsetB;
    double imageRotation;
    int32_t singleQuadrant;
    int32_t clockwise;
    int32_t arcPending;
    int32_t regionMode;
    double arcCentreX, arcCentreY;
    int32_t strokePenWidth, strokePenHeight;
    int32_t drawnFlag;
    int32_t emitSwitch;
};

struct Aperture {
    int32_t nameLength;
    int32_t parameterCount;
    int32_t valueCount;
    int32_t number;
    int32_t primitiveCount;
    char typeLetter;
    char* macroName;
    double* parameters;
    double* values;
    Aperture* next;
    Aperture* previous;
};

struct ApertureMacro {
    int32_t nameLength;
    int32_t bodyLength;
    int32_t readPosition;
    char* name;
    char* body;
    Aperture* linkedAperture;
    ApertureMacro* next;
    ApertureMacro* previous;
};

struct PointBuffer {
    VectorPoint* points;
    int32_t capacity;  // bytes
    int32_t count;
    int32_t active;
};

constexpr int32_t kPointBufferStep = 560;  // 20 points of 28 bytes

struct ReaderContext {
    int32_t ownsDrawing;
    int32_t emitFlag;
    PelDrawing* drawing;
    InputBuffer input;
    Aperture* currentAperture;
    GraphicsState state;
    PointBuffer regionPoints;
    // The two list marks only tell whether a list has been created; the lists count as empty
    // while their first-record field is none.
    int32_t macroListMark;
    int32_t apertureListMark;
    ApertureMacro* firstMacro;
    ApertureMacro* lastMacro;
    Aperture* firstAperture;
    Aperture* lastAperture;
};

// Modes in which a selected aperture is used.
constexpr int32_t kModeDraw = 1;
constexpr int32_t kModeFlash = 3;

// Truncation toward zero that is defined for every double: file values can be huge, infinite
// or not a number (a macro division by zero), and converting those to int32 is undefined.
inline int32_t TruncToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return (int32_t)value;
}

// The drawing's option word while the reader works on it.
constexpr int32_t kReaderOptionWord = 0x2002;
