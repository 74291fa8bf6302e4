// Classes of the project's own DLL, followed across the image boundary.
#ifndef DEBUGGEES_SHAPES_H
#define DEBUGGEES_SHAPES_H

#ifdef BUILDING_SHAPES
#define SHAPES_API __declspec(dllexport)
#else
#define SHAPES_API __declspec(dllimport)
#endif

class SHAPES_API Shape {
public:
    Shape(int width, int height);
    virtual ~Shape();
    virtual int area() const;
    int width() const;

protected:
    int w;
    int h;
};

class SHAPES_API Square : public Shape {
public:
    explicit Square(int side);
    ~Square() override;
    int area() const override;
};

extern "C" SHAPES_API int shapes_created(void);

#endif
