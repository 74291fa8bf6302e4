// Method bodies of the followed classes.
#include "objects.h"

// Gives small classes bodies whose effects can be followed: constructors store their arguments,
// and destructors mostly overwrite a field or undo a count as the object ends. Animal tracks its
// live objects in the shared alive, raised on construction and lowered on destruction. Owner keeps
// heap nodes in a singly linked list and frees them through Node::release, where the node deletes
// itself. Segment and Polygon are built from Points.
int Animal::alive = 0;

Point::Point(int x, int y)
    : x(x), y(y)
{
}

Point::Point(const Point &other)
    : x(other.x), y(other.y)
{
}

Point::~Point()
{
    x = 0;
    y = 0;
}

int Point::sum() const
{
    return x + y;
}

void Point::move(int dx, int dy)
{
    x = x + dx;
    y = y + dy;
}

Animal::Animal(const char *name)
    : label(name)
{
    alive++;
}

Animal::~Animal()
{
    alive--;
}

int Animal::legs() const
{
    return 0;
}

const char *Animal::name() const
{
    return label;
}

int Animal::count()
{
    return alive;
}

Dog::Dog(const char *name, int tricks)
    : Animal(name), known_tricks(tricks)
{
}

Dog::~Dog()
{
    known_tricks = 0;
}

int Dog::legs() const
{
    return 4;
}

int Dog::tricks() const
{
    return known_tricks;
}

Device::Device(int id)
    : device_id(id)
{
}

Device::~Device()
{
    device_id = -1;
}

int Device::id() const
{
    return device_id;
}

Reader::Reader(int id, int rate)
    : Device(id), rate(rate)
{
}

Reader::~Reader()
{
    rate = 0;
}

int Reader::read_rate() const
{
    return rate;
}

Writer::Writer(int id, int speed)
    : Device(id), speed(speed)
{
}

Writer::~Writer()
{
    speed = 0;
}

int Writer::write_speed() const
{
    return speed;
}

// As the most derived class, Drive constructs the single shared Device itself; the id that Reader
// and Writer would pass to that base is ignored here.
Drive::Drive(int id, int rate, int speed)
    : Device(id), Reader(id, rate), Writer(id, speed)
{
}

Drive::~Drive()
{
    // This body runs before the base destructors; Device's comes last and replaces this 0 with -1.
    device_id = 0;
}

int Drive::throughput() const
{
    int total = read_rate() + write_speed();
    return total;
}

Segment::Segment(int x1, int y1, int x2, int y2)
    : from(x1, y1), to(x2, y2)
{
}

Segment::~Segment()
{
    from.move(0, 0);
}

int Segment::length2() const
{
    int dx = to.x - from.x;
    int dy = to.y - from.y;
    return square_of(dx) + square_of(dy);
}

Polygon::Polygon()
    : corners{Point(0, 0), Point(0, 0), Point(0, 0), Point(0, 0)}, used(0)
{
}

Polygon::~Polygon()
{
    used = 0;
}

void Polygon::set_corner(int index, int x, int y)
{
    // Moving by the difference puts the corner at x, y whatever it held before. index must be 0 to
    // 3, the bounds of corners.
    corners[index].move(x - corners[index].x, y - corners[index].y);
    if (index >= used)
        used = index + 1;
}

int Polygon::perimeter() const
{
    int total = 0;
    for (int i = 0; i < used; i++) {
        const Point &a = corners[i];
        // The modulo closes the outline: with used at 4, corner 3 is paired with corner 0.
        const Point &b = corners[(i + 1) % used];
        int dx = b.x - a.x;
        int dy = b.y - a.y;
        total = total + (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
    }
    return total;
}

Node::Node(int value, Owner *owner)
    : payload(value), following(nullptr), owned_by(owner)
{
}

Node::~Node()
{
    following = nullptr;
}

int Node::value() const
{
    return payload;
}

Node *Node::next() const
{
    return following;
}

void Node::link(Node *after)
{
    following = after;
}

void Node::release()
{
    // Only a node made with new may be released, and the caller must not use it afterwards.
    delete this;
}

Owner::Owner(const char *name)
    : owner_name(name), first(nullptr), nodes(0)
{
}

Owner::~Owner()
{
    drop_all();
}

Node *Owner::add(int value)
{
    Node *node = new Node(value, this);
    // New nodes go in front, so adding 1, 2, 3 leaves the list as 3, 2, 1.
    node->link(first);
    first = node;
    nodes++;
    return node;
}

int Owner::total() const
{
    int sum = 0;
    for (Node *node = first; node != nullptr; node = node->next())
        sum = sum + node->value();
    return sum;
}

void Owner::drop_all()
{
    while (first != nullptr) {
        // The link has to be read before release, because the node no longer exists after it.
        Node *rest = first->next();
        first->release();
        first = rest;
    }
    nodes = 0;
}

int Plain::weigh(int scale)
{
    int grams = (int)(weight * scale);
    return grams + kind;
}

Child::Child(int age)
    : years(age)
{
}

Child::~Child()
{
    years = -1;
}

int Child::age() const
{
    return years;
}

Parent::Parent()
    : kid(nullptr)
{
}

Parent::~Parent()
{
    kid = nullptr;
}

Child *Parent::adopt(int age)
{
    kid = new Child(age);
    return kid;
}

namespace zoo {

Keeper::Keeper(int staff)
    : staff_count(staff)
{
}

Keeper::~Keeper()
{
    staff_count = 0;
}

int Keeper::feed(int portions)
{
    Badge badge(staff_count);
    return portions * badge.number();
}

Keeper::Badge::Badge(int number)
    : badge_number(number)
{
}

int Keeper::Badge::number() const
{
    return badge_number;
}

} // namespace zoo
