// Classes whose objects the monitor follows through their whole life.
#ifndef DEBUGGEES_OBJECTS_H
#define DEBUGGEES_OBJECTS_H

// A plain value class: explicit constructor, copy constructor, destructor.
class Point {
public:
    Point(int x, int y);
    Point(const Point &other);
    ~Point();
    int sum() const;
    void move(int dx, int dy);

    int x;
    int y;
};

// Smaller than 8 bytes and larger than 8 bytes, returned by value.
struct Pair {
    short low;
    short high;
};

struct Triple {
    int a;
    int b;
    int c;
    int d;
};

// A base class and a class derived from it; the destructor is virtual and is
// called through a base pointer.
class Animal {
public:
    explicit Animal(const char *name);
    virtual ~Animal();
    virtual int legs() const;
    const char *name() const;
    static int count();

protected:
    const char *label;
    static int alive;
};

class Dog : public Animal {
public:
    Dog(const char *name, int tricks);
    ~Dog() override;
    int legs() const override;
    int tricks() const;

private:
    int known_tricks;
};

// A virtual-base diamond.
class Device {
public:
    explicit Device(int id);
    virtual ~Device();
    int id() const;

protected:
    int device_id;
};

class Reader : public virtual Device {
public:
    Reader(int id, int rate);
    ~Reader() override;
    int read_rate() const;

protected:
    int rate;
};

class Writer : public virtual Device {
public:
    Writer(int id, int speed);
    ~Writer() override;
    int write_speed() const;

protected:
    int speed;
};

class Drive : public Reader, public Writer {
public:
    Drive(int id, int rate, int speed);
    ~Drive() override;
    int throughput() const;
};

// Aggregate members: an object inside an object and an array of objects.
class Segment {
public:
    Segment(int x1, int y1, int x2, int y2);
    ~Segment();
    int length2() const;

    Point from;
    Point to;
};

class Polygon {
public:
    Polygon();
    ~Polygon();
    void set_corner(int index, int x, int y);
    int perimeter() const;

    Point corners[4];
    int used;
};

// Objects linked by pointer members: a list node and an owner back-pointer.
class Owner;

class Node {
public:
    Node(int value, Owner *owner);
    ~Node();
    int value() const;
    Node *next() const;
    void link(Node *after);
    void release();

private:
    int payload;
    Node *following;
    Owner *owned_by;
};

class Owner {
public:
    explicit Owner(const char *name);
    ~Owner();
    Node *add(int value);
    int total() const;
    void drop_all();

private:
    const char *owner_name;
    Node *first;
    int nodes;
};

// A class without a constructor of its own.
struct Plain {
    int kind;
    double weight;
    int weigh(int scale);
};

// A parent whose heap child outlives it.
class Child {
public:
    explicit Child(int age);
    ~Child();
    int age() const;

private:
    int years;
};

class Parent {
public:
    Parent();
    ~Parent();
    Child *adopt(int age);

private:
    Child *kid;
};

// Classes nested in a namespace and in a class.
namespace zoo {

class Keeper {
public:
    explicit Keeper(int staff);
    ~Keeper();
    int feed(int portions);

    class Badge {
    public:
        explicit Badge(int number);
        int number() const;

    private:
        int badge_number;
    };

private:
    int staff_count;
};

} // namespace zoo

// Free functions of the second translation unit, calling methods and called
// back from them.
int measure_point(const Point &point);
Pair make_pair(int low, int high);
Triple make_triple(int seed);
Point make_point(int x, int y);
int visit_owner(Owner &owner);
int count_down(int depth);
int square_of(int value);

#endif
