/*
 * Fixed-size vectors of 2, 3 or 4 components, each a specialisation of a primary template that is
 * only declared, so any other N fails to compile. Every operator builds a new value component by
 * component and casts each result back to T, so integer promotion never widens the vector's type.
 * Only the 2-component form has compound assignment, only the 2- and 3-component forms have unary
 * minus, and only the 3-component form has dot.
 */
#pragma once
// Small fixed-size vectors: points, sizes, directions and colours in the GUI
// and graphics code. Value types; elementwise arithmetic.
namespace quadrel {

template <class T, int N>
struct Vector;

template <class T>
struct Vector<T, 2> {
  // The default member initialisers value-initialise the components, so Vector() gives (0, 0) for
  // arithmetic T.
  T x{}, y{};

  constexpr Vector() = default;
  constexpr Vector(T x_, T y_) : x(x_), y(y_) {}

  // T(...) narrows the promoted sum back to T; for T = uint8_t, 200 + 100 wraps to 44.
  constexpr Vector operator+(Vector o) const { return {T(x + o.x), T(y + o.y)}; }
  constexpr Vector operator-(Vector o) const { return {T(x - o.x), T(y - o.y)}; }
  constexpr Vector operator*(T s) const { return {T(x * s), T(y * s)}; }
  constexpr Vector operator-() const { return {T(-x), T(-y)}; }
  constexpr Vector& operator+=(Vector o) { return *this = *this + o; }
  constexpr Vector& operator-=(Vector o) { return *this = *this - o; }
  // Memberwise comparison; for float, a NaN component makes a vector unequal even to itself.
  constexpr bool operator==(const Vector&) const = default;
};

template <class T>
struct Vector<T, 3> {
  T x{}, y{}, z{};

  constexpr Vector() = default;
  constexpr Vector(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

  constexpr Vector operator+(Vector o) const { return {T(x + o.x), T(y + o.y), T(z + o.z)}; }
  constexpr Vector operator-(Vector o) const { return {T(x - o.x), T(y - o.y), T(z - o.z)}; }
  constexpr Vector operator*(T s) const { return {T(x * s), T(y * s), T(z * s)}; }
  constexpr Vector operator-() const { return {T(-x), T(-y), T(-z)}; }
  constexpr bool operator==(const Vector&) const = default;
};

template <class T>
struct Vector<T, 4> {
  T x{}, y{}, z{}, w{};

  constexpr Vector() = default;
  constexpr Vector(T x_, T y_, T z_, T w_) : x(x_), y(y_), z(z_), w(w_) {}

  constexpr Vector operator+(Vector o) const {
    return {T(x + o.x), T(y + o.y), T(z + o.z), T(w + o.w)};
  }
  constexpr Vector operator-(Vector o) const {
    return {T(x - o.x), T(y - o.y), T(z - o.z), T(w - o.w)};
  }
  constexpr Vector operator*(T s) const { return {T(x * s), T(y * s), T(z * s), T(w * s)}; }
  constexpr bool operator==(const Vector&) const = default;
};

// The sum is computed in the promoted type and converted to T only on return.
template <class T>
constexpr T dot(Vector<T, 3> a, Vector<T, 3> b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

using vec2i = Vector<int, 2>;
using vec2f = Vector<float, 2>;
using vec3f = Vector<float, 3>;
using vec4f = Vector<float, 4>;

} // namespace quadrel
