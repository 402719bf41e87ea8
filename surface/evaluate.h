// Points of the surfaces and curves of the surface model: surfaces of
// revolution and ruled surfaces at (u, v), arcs, segments and composites at
// u, file curves as Bezier, power-basis or rational B-spline curves; and the
// 3x4 frames the model is built on (matrix by columns, then translation).
#pragma once

#include <array>
#include <cstdint>

#include "surface/reader.h"

namespace surface {

/// The B-spline basis table: row k - 1 holds the basis of order k.
using BasisTable = std::array<std::array<float, 30>, 30>;

/// Address of the current surface evaluated by evsrfc.
std::int32_t& srfsaddr();

// ---- surfaces -------------------------------------------------------------

void evsurf(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point);
void evsrfc(const std::int32_t& type, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point);
void evsrul(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point);
void evsrev(const std::int32_t& block, const float& u, const float& v, const std::int32_t& u_changed,
            const std::int32_t& v_changed, float* point);

// ---- curves ---------------------------------------------------------------

void evcrb(const std::int32_t& block, const float& u, float* point);
void evarc(const std::int32_t& block, const float& u, float* point);
void evseg(const std::int32_t& block, const float& u, float* point);
void evccmp(const std::int32_t& block, const float& u, float* point);
/// The file curve of the type in the file-curve store.
void crbxyz(const std::int32_t& type, const float& u, float* point);

void rngcrb(const std::int32_t& block, float& start, float& end);
void rngfic(const std::int32_t& type, float& start, float& end);
/// Words 3 to 6 of the surface whose header word is g.
void rngsrf(const std::int32_t& g, float* values);
/// Word 2 (the attribute's bits) of the surface whose header word is g.
void atrsrf(const std::int32_t& g, std::int32_t& value);

// ---- frames ---------------------------------------------------------------

void apprep(const float* frame, float* point);
void aprblc(const std::int32_t& block, float* point);
/// The frame that applies first, then second.
void prdrep(const float* first, const float* second, float* result);
void imprep(const char* title, std::int32_t title_len, const float* frame);
/// The two frames of a surface of revolution (axis point A, unit axis D,
/// reference point R).
void reprev(const float* a, const float* d, const float* r, float* to_local, float* to_part);
void provec(const float* a, const float* b, float* result);
float dstdrt(const float* point, const float* direction, const float* origin);
/// The rotation by the angle about the line through P along the unit axis.
void crtmax(const float* p, const float* axis, const float* spare, const float& angle, float* frame);

// ---- bases ----------------------------------------------------------------

void bernst(const float& u, const std::int32_t& n, double* basis);
void evbern(const Coefficients& coefficients, const std::int32_t& n, const std::int32_t& m, const float& u,
            const float& v, float* point, const double* v_weights);
void puisu(const float& u, const std::int32_t& n, double* powers);
void puisv(const float& v, const std::int32_t& m, double* powers);
void evpuis(const Coefficients& coefficients, const std::int32_t& n, const std::int32_t& m, const float& v,
            const float& u, float* point, const double* v_weights);
void bspbas(BasisTable& table, const float* knots, const std::int32_t& degree, const std::int32_t& n,
            const float& u, std::int32_t& first, std::int32_t& span);
void bspevl(const BasisTable& table, const float* control, const float* weights, float* point,
            const std::int32_t& rational, const std::int32_t& degree, const std::int32_t& n,
            const std::int32_t& first, const std::int32_t& span);

}  // namespace surface

namespace surface::evaluate {
/// Test only: the surface-of-revolution cache back to "first call".
void reset_for_tests();
}  // namespace surface::evaluate
