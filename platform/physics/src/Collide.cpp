/*
 * Finds the single contact between two overlapping bodies and computes the axis-aligned bounds of
 * a body. Between picks the test by the two shapes, and its normal points from the first body
 * toward the second. Bodies that only touch, with no depth, give no contact. The sphere tests
 * compare squared distances in the wide form and take a root only once an overlap is certain,
 * while the box test looks for a separating axis. Contact ids name the feature or axis that was
 * hit, so they depend on geometry alone.
 */
#include "Collide.h"

namespace physics::collide {
namespace {

Vector3 Flip(Vector3 v) { return -v; }

Vector3 Axis(int i) {
    Vector3 v;
    (i == 0 ? v.X : (i == 1 ? v.Y : v.Z)) = Fixed::One();
    return v;
}

Fixed Get(Vector3 v, int i) { return i == 0 ? v.X : (i == 1 ? v.Y : v.Z); }
void Set(Vector3& v, int i, Fixed f) { (i == 0 ? v.X : (i == 1 ? v.Y : v.Z)) = f; }

std::optional<Contact> SphereSphere(const Sphere& a, const Sphere& b) {
    const Vector3 d = b.Position - a.Position;
    const Fixed rsum = a.Radius() + b.Radius();
    const Int128 distSq = d.LengthSquaredWide();
    if (distSq >= WideMul(rsum, rsum)) return std::nullopt;
    const Fixed dist = SqrtWide(distSq);
    // Coinciding centres give no direction, so up is used and a division by zero avoided.
    const Vector3 n = dist.raw == 0 ? Vector3{Fixed::Zero(), Fixed::One(), Fixed::Zero()} : d / dist;
    Contact c;
    c.Normal = n;
    c.PenetrationDepth = rsum - dist;
    // The middle of the overlap: with radii of 1 and centres 1.5 apart the depth is 0.5, and the
    // point lies 0.75 from a's centre.
    c.Position = a.Position + n * (a.Radius() - c.PenetrationDepth / 2);
    c.Id = 0;
    return c;
}

// Normal from the sphere toward the box.
std::optional<Contact> SphereBox(const Sphere& s, const Box& b) {
    const Matrix3x3 r = Matrix3x3::FromQuaternion(b.Orientation);
    // The transpose of a rotation is its inverse, so rt takes world directions into the box's
    // frame, where the box is axis-aligned.
    const Matrix3x3 rt = r.Transposed();
    const Vector3 local = rt * (s.Position - b.Position);
    const Vector3 h = b.HalfExtents();
    Vector3 q = local;
    int region = 0;
    int scale = 1;
    // Clamps the centre to the box, giving its nearest point q, and codes each axis as 0 below, 1
    // within or 2 above, as base-3 digits. Beyond +X, within Y and below -Z gives 2 + 1*3 + 0*9 =
    // 5; within on all three gives 1 + 3 + 9 = 13.
    for (int i = 0; i < 3; ++i) {
        const Fixed v = Get(local, i), hi = Get(h, i);
        int code = 1;
        if (v < -hi) Set(q, i, -hi), code = 0;
        if (v > hi) Set(q, i, hi), code = 2;
        region += code * scale;
        scale *= 3;
    }
    const Fixed radius = s.Radius();
    Contact c;
    if (region == 13) {
        // The centre is inside the box: out through the nearest face.
        int best = 0;
        Fixed bestGap = Fixed::Max();
        for (int i = 0; i < 3; ++i) {
            const Fixed gap = Get(h, i) - Abs(Get(local, i));
            if (gap < bestGap) bestGap = gap, best = i;
        }
        const bool positive = Get(local, best).raw >= 0;
        Vector3 nLocal = Axis(best);
        if (!positive) nLocal = -nLocal;
        Vector3 onFace = local;
        Set(onFace, best, positive ? Get(h, best) : -Get(h, best));
        c.Normal = Flip(r * nLocal);  // box -> sphere is nLocal; sphere -> box is its opposite
        // The centre must first reach the face and then clear it by a radius: with half extent 1,
        // centre at 0.75 and radius 0.5, the depth is 0.5 + 0.25 = 0.75.
        c.PenetrationDepth = radius + bestGap;
        c.Position = b.Position + r * onFace;
        // Ids 27 to 32, one per face, stay apart from the region codes 0 to 26 used when the
        // centre is outside.
        c.Id = 27 + best * 2 + (positive ? 1 : 0);
        return c;
    }
    const Vector3 diff = local - q;
    const Int128 distSq = diff.LengthSquaredWide();
    if (distSq >= WideMul(radius, radius)) return std::nullopt;
    const Fixed dist = SqrtWide(distSq);
    const Vector3 nLocal = dist.raw == 0 ? Axis(1) : diff / dist;
    c.Normal = Flip(r * nLocal);
    c.PenetrationDepth = radius - dist;
    c.Position = b.Position + r * q;
    c.Id = region;
    return c;
}

struct Frame {
    Vector3 centre, half;
    Vector3 axes[3];
};

Frame FrameOf(const Box& b) {
    const Matrix3x3 r = Matrix3x3::FromQuaternion(b.Orientation);
    // The columns of the rotation matrix are the box's own axes in world space.
    return {b.Position, b.HalfExtents(), {r.Column(0), r.Column(1), r.Column(2)}};
}

// Half the length of the box's shadow on a unit axis. A cube of half extent 1 turned 45 degrees
// about Z reaches about 0.707 + 0.707 = 1.414 along X.
Fixed ProjectedRadius(const Frame& f, Vector3 axis) {
    return Abs(Vector3::Dot(f.axes[0], axis)) * f.half.X + Abs(Vector3::Dot(f.axes[1], axis)) * f.half.Y +
           Abs(Vector3::Dot(f.axes[2], axis)) * f.half.Z;
}

// The corner of a box furthest along a direction.
Vector3 Support(const Frame& f, Vector3 dir) {
    Vector3 p = f.centre;
    for (int i = 0; i < 3; ++i) {
        const Fixed s = Vector3::Dot(f.axes[i], dir);
        const Fixed h = Get(f.half, i);
        p = p + f.axes[i] * (s.raw >= 0 ? h : -h);
    }
    return p;
}

// The mean of the box's corners beyond the plane dot(x, dir) = offset on the side dir points
// to: the corners of one box inside the face of the other. The deepest corner when none.
Vector3 PenetratingCentre(const Frame& f, Vector3 dir, Fixed offset) {
    Vector3 sum;
    int count = 0;
    for (int corner = 0; corner < 8; ++corner) {
        Vector3 p = f.centre;
        for (int i = 0; i < 3; ++i) {
            const Fixed h = Get(f.half, i);
            // Each bit of corner picks the sign on one axis: corner 5 (binary 101) is +X, -Y, +Z.
            p = p + f.axes[i] * ((corner >> i) & 1 ? h : -h);
        }
        if (Vector3::Dot(p, dir) <= offset) continue;
        sum = sum + p;
        ++count;
    }
    if (count == 0) return Support(f, -dir);
    return sum / count;
}

// Separating axes: the 3 faces of each box, then the 9 edge pairs. The axis of least overlap
// gives the normal; face axes win ties (within 1/1024) over edge axes.
std::optional<Contact> BoxBox(const Box& a, const Box& b) {
    const Frame fa = FrameOf(a), fb = FrameOf(b);
    const Vector3 d = fb.centre - fa.centre;
    Fixed bestOverlap = Fixed::Max();
    Vector3 bestAxis;
    int bestId = -1;
    const Fixed tieSlack = Fixed::Ratio(1, 1024);
    for (int k = 0; k < 15; ++k) {
        Vector3 axis;
        if (k < 3) {
            axis = fa.axes[k];
        } else if (k < 6) {
            axis = fb.axes[k - 3];
        } else {
            axis = Vector3::Cross(fa.axes[(k - 6) / 3], fb.axes[(k - 6) % 3]);
            // The cross product of nearly parallel edges is too short to give a dependable
            // direction. The limit is a length of 1/1000, compared squared.
            if (axis.LengthSquaredWide() < WideMul(Fixed::Ratio(1, 1000), Fixed::Ratio(1, 1000))) continue;  // parallel edges
            axis = axis.Normalized();
        }
        const Fixed dist = Vector3::Dot(d, axis);
        // Half extents of 0.5 and centres 0.9 apart along the axis overlap by 0.5 + 0.5 - 0.9 =
        // 0.1. One axis without overlap proves the boxes apart and ends the search.
        const Fixed overlap = ProjectedRadius(fa, axis) + ProjectedRadius(fb, axis) - Abs(dist);
        if (overlap.raw <= 0) return std::nullopt;
        // Edge axes compete with the slack added: an edge overlap of 0.4995 counts as about 0.5005
        // and loses to a face overlap of 0.5. The stored best then includes the slack, which is
        // taken off again for the depth.
        const Fixed compare = k < 6 ? overlap : overlap + tieSlack;
        if (compare < bestOverlap) {
            bestOverlap = compare;
            // Turned to point from a toward b, as callers of Between expect.
            bestAxis = dist.raw < 0 ? -axis : axis;
            bestId = k;
        }
    }
    Contact c;
    c.Normal = bestAxis;
    c.Id = bestId;
    c.PenetrationDepth = bestId < 6 ? bestOverlap : bestOverlap - tieSlack;
    // The direction and offset are both negated to select what lies behind A's face. With A at the
    // origin, half extent 0.5 and normal +X, the offset is -0.5: a corner of B at X 0.4 gives -0.4
    // and counts, one at 1.4 gives -1.4 and does not.
    if (bestId < 3) {
        // B's corners inside A's face, averaged: a box lying flat gets the middle of its face.
        c.Position = PenetratingCentre(fb, -bestAxis, -(Vector3::Dot(fa.centre, bestAxis) + ProjectedRadius(fa, bestAxis)));
    } else if (bestId < 6) {
        c.Position = PenetratingCentre(fa, bestAxis, Vector3::Dot(fb.centre, bestAxis) - ProjectedRadius(fb, bestAxis));
    } else {
        // For an edge axis, the point is halfway between each box's furthest corner toward the
        // other.
        const Vector3 pa = Support(fa, bestAxis), pb = Support(fb, -bestAxis);
        c.Position = (pa + pb) / 2;
    }
    return c;
}

}  // namespace

std::optional<Contact> Between(const Entity& a, const Entity& b) {
    const bool aSphere = a.Shape() == ShapeKind::Sphere, bSphere = b.Shape() == ShapeKind::Sphere;
    if (aSphere && bSphere) return SphereSphere(static_cast<const Sphere&>(a), static_cast<const Sphere&>(b));
    if (aSphere) return SphereBox(static_cast<const Sphere&>(a), static_cast<const Box&>(b));
    // SphereBox wants the sphere first, so the bodies are swapped and the normal turned back;
    // depth, position and id do not depend on the order.
    if (bSphere) {
        auto c = SphereBox(static_cast<const Sphere&>(b), static_cast<const Box&>(a));
        if (c) c->Normal = Flip(c->Normal);
        return c;
    }
    return BoxBox(static_cast<const Box&>(a), static_cast<const Box&>(b));
}

// The position is a parameter, so bounds can be taken at a place other than the body's current
// one; the orientation is the body's own.
Aabb BoundsAt(const Entity& e, Vector3 position) {
    Vector3 half = e.HalfExtents();
    if (e.Shape() == ShapeKind::Box) {
        const Matrix3x3 r = Matrix3x3::FromQuaternion(e.Orientation);
        const Vector3 h = half;
        // Each world half extent sums the box's half extents weighted by the absolute values of a
        // matrix row. Half extents (2, 1, 1) after a quarter turn about Z become (1, 2, 1).
        half = {Abs(r.M11) * h.X + Abs(r.M12) * h.Y + Abs(r.M13) * h.Z, Abs(r.M21) * h.X + Abs(r.M22) * h.Y + Abs(r.M23) * h.Z,
                Abs(r.M31) * h.X + Abs(r.M32) * h.Y + Abs(r.M33) * h.Z};
    }
    return {position - half, position + half};
}

}  // namespace physics::collide
