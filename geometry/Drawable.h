#pragma once
// The drawable base of the geometry tools: triangles, lists, rays and grids can be handed to a
// drawing pass as one kind of object. None of them draws anything yet.
//
// Neither base has a virtual destructor (a triangle's only virtual operation is Draw), so the
// destructors are protected: nothing is destroyed through these bases.

class adcDrawable {
 protected:
  adcDrawable() = default;
  adcDrawable(const adcDrawable&) = default;
  adcDrawable& operator=(const adcDrawable&) = default;
  ~adcDrawable() = default;
};

class aDrawable : public adcDrawable {
 public:
  virtual void Draw() = 0;

 protected:
  aDrawable() = default;
  aDrawable(const aDrawable&) = default;
  aDrawable& operator=(const aDrawable&) = default;
  ~aDrawable() = default;
};
