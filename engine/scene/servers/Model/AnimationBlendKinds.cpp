// The inner kinds' updates: the switch fades its first child in and the others out, the axis
// switch makes the child nearest to the driver's wanted place the first one, and the axis blend
// moves its own place towards the driver's along overlapping children and weights every child
// by its closeness.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "engine/scene/servers/Model/AnimationBlend.h"

namespace tln {

namespace {

// Stands for "nothing found yet" in the searches and "not reached" in the path costs; a distance
// this large never wins.
constexpr float kFar = 1000000.0f;

// Into [0, p). A remainder rather than repeated steps: a script may pass any number.
float Wrap(float x, float p) {
  if (!(p > 0.0f) || !std::isfinite(x)) return x;
  x = std::fmod(x, p);
  // fmod keeps the sign, so -30 with period 360 is still -30 and becomes 330 here. A tiny negative
  // number can round up to p itself, which the next line turns into 0.
  if (x < 0.0f) x += p;
  if (x >= p) x -= p;
  return x;
}

}  // namespace

// Signed shortest way from b to a, both expected inside one period. For a = 350, b = 10 and period
// 360, s is 340 and alt 20, so the answer is -20. At exactly half a period the plain difference
// stays.
float cAnimationBlendNode::AxisDifference(float a, float b, float period) {
  float s = a - b;
  if (!(period > 0.0f)) return s;
  const float alt = s > 0.0f ? period - s : period + s;
  if (std::fabs(alt) < std::fabs(s)) s = s > 0.0f ? -alt : alt;
  return s;
}

cAnimationBlendNode::Axis* cAnimationBlendNode::FindAxis(const CStr& name) {
  for (Axis& a : m_axes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

const cAnimationBlendNode::Axis* cAnimationBlendNode::FindAxis(const CStr& name) const {
  for (const Axis& a : m_axes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// On an existing axis only the wanted place changes; follow is left for UpdateAxisBlend to move. A
// new axis starts with both at x.
void cAnimationBlendNode::SetAxisPos(const CStr& name, float x) {
  Axis* a = FindAxis(name);
  if (!a) {
    m_axes.push_back({name, x, x, -1.0f});
    return;
  }
  a->pos = Wrap(x, a->period);
}

// Covers the whole subtree and adds the axis, at 0, to nodes that lack it. follow is not wrapped
// here; its readers wrap it.
void cAnimationBlendNode::SetAxisPeriod(const CStr& name, float period) {
  for (cAnimationBlendNode* child : m_children) child->SetAxisPeriod(name, period);
  Axis* a = FindAxis(name);
  if (!a) {
    m_axes.push_back({name, 0.0f, 0.0f, period});
    return;
  }
  a->period = period;
  a->pos = Wrap(a->pos, period);
}

float cAnimationBlendNode::GetAxisPos(const CStr& name) const {
  const Axis* a = FindAxis(name);
  return a ? Wrap(a->pos, a->period) : 0.0f;
}

float cAnimationBlendNode::GetFollowKeeperPos(const CStr& name) const {
  const Axis* a = FindAxis(name);
  return a ? Wrap(a->follow, a->period) : 0.0f;
}

float cAnimationBlendNode::GetAxisPeriod(const CStr& name) const {
  const Axis* a = FindAxis(name);
  return a ? a->period : -1.0f;
}

// An own place of 0 counts as none, which keeps a node without the axis from hiding negative
// places below it. With no other place in the subtree the answer is -100000.
float cAnimationBlendNode::GetMaxAxisPos(const CStr& name) const {
  const float own = GetAxisPos(name);
  float largest = own == 0.0f ? -100000.0f : own;
  for (const cAnimationBlendNode* child : m_children) largest = std::max(largest, child->GetMaxAxisPos(name));
  return largest;
}

float cAnimationBlendNode::GetMinAxisPos(const CStr& name) const {
  const float own = GetAxisPos(name);
  float smallest = own == 0.0f ? 100000.0f : own;
  for (const cAnimationBlendNode* child : m_children) smallest = std::min(smallest, child->GetMinAxisPos(name));
  return smallest;
}

const cAnimationBlendNode* cAnimationBlendNode::GetDriver() const {
  for (const cAnimationBlendNode* n = this; n; n = n->m_parent) {
    if (n->m_driverMode) return n;
  }
  return nullptr;
}

// Straight-line distance over the axes of over; an axis missing in either node reads as 0. follow
// concerns only other's side.
float cAnimationBlendNode::DistanceTo(const cAnimationBlendNode& other, const cAnimationBlendNode& over,
                                      bool follow) const {
  float sum = 0.0f;
  for (const Axis& a : over.m_axes) {
    const float there = follow ? other.GetFollowKeeperPos(a.name) : other.GetAxisPos(a.name);
    const float s = AxisDifference(there, GetAxisPos(a.name), a.period);
    sum += s * s;
  }
  return std::sqrt(sum);
}

// Unlike DistanceTo, goes round the period only where this node's own extent crosses an end of it.
// With here = 350, radius 20, period 360 and there = 5, hi = 370 wraps to 10, past 5, so d goes
// from 345 to -15.
float cAnimationBlendNode::ChildDistance(const cAnimationBlendNode& from, const cAnimationBlendNode& over,
                                         bool follow) const {
  float sum = 0.0f;
  for (const Axis& a : over.m_axes) {
    const float there = follow ? from.GetFollowKeeperPos(a.name) : from.GetAxisPos(a.name);
    const float here = GetAxisPos(a.name);
    float d = here - there;
    const float p = a.period;
    if (p > 0.0f) {
      const float lo = here - m_radius;
      const float hi = here + m_radius;
      if (lo < 0.0f && Wrap(lo, p) <= there) d += p;
      if (p < hi && Wrap(hi, p) > there) d -= p;
    }
    sum += d * d;
  }
  return std::sqrt(sum);
}

void cAnimationBlendNode::UpdateSwitch(float dt) {
  if (m_children.empty()) return;
  cAnimationBlendNode* first = m_children.front();
  if (m_restartPending) first->SetAnimationRunningTime(0.0f);
  // Linear fade: 0.2 elapsed of a blend time of 0.5 gives 0.4. A blend time of 0 goes straight to
  // 1, so nothing is divided by 0.
  if (first->m_weight < 1.0f) {
    first->m_blendElapsed += dt;
    if (first->m_blendElapsed < first->m_blendTime) {
      first->m_weight = first->m_blendElapsed / first->m_blendTime;
    } else {
      first->m_weight = 1.0f;
      first->m_blendElapsed = first->m_blendTime;
    }
  }
  const float c = first->m_weight;
  float sum = 0.0f;
  for (size_t i = 1; i < m_children.size(); ++i) sum += m_children[i]->m_weight;
  for (size_t i = 1; i < m_children.size(); ++i) {
    cAnimationBlendNode* child = m_children[i];
    // The others share what the first leaves, in their old proportions: with c = 0.4, weights 0.6
    // and 0.2 become 0.45 and 0.15.
    if (sum > 0.0f) {
      child->m_weight = child->m_weight * (1.0f - c) / sum;
      // Keeps the elapsed time in step with the weight, so a child that becomes first again fades
      // in from where it stands.
      child->m_blendElapsed = child->m_weight * child->m_blendTime;
    }
    child->m_paused = true;
    if (child->m_weight <= 0.01f) {
      child->m_weight = 0.0f;
      child->m_blendElapsed = 0.0f;
    }
  }
  if (m_temporary) return;
  // Searches afresh after each deletion: DeleteTree must take the node out of m_children, or the
  // loop would not end.
  for (;;) {
    const auto faded = std::find_if(m_children.begin(), m_children.end(), [](const cAnimationBlendNode* n) {
      return n->m_temporary && n->m_weight < 0.01f;
    });
    if (faded == m_children.end()) break;
    DeleteTree(*faded);
  }
}

void cAnimationBlendNode::UpdateAxisSwitch(float dt) {
  const cAnimationBlendNode* driver = GetDriver();
  if (m_children.size() > 1 && driver) {
    float best = kFar;
    size_t chosen = m_children.size();
    for (size_t i = 0; i < m_children.size(); ++i) {
      const float d = m_children[i]->ChildDistance(*driver, *driver, false);
      // On a tie the earlier child wins, so the present first is not replaced by an equally near
      // one.
      if (m_children[i]->m_radius >= d && d < best) {
        best = d;
        chosen = i;
      }
    }
    // If no child holds the driver's place, the present first stays. Swapping before UpdateSwitch
    // lets the new first begin its fade in this same update.
    if (chosen < m_children.size() && chosen != 0) {
      m_children[chosen]->m_paused = false;
      m_children.front()->m_paused = true;
      std::swap(m_children.front(), m_children[chosen]);
    }
  }
  UpdateSwitch(dt);
}

void cAnimationBlendNode::UpdateAxisBlend(float dt) {
  const cAnimationBlendNode* driver = GetDriver();
  if (m_restartPending) {
    SetAnimationRunningTime(0.0f);
    if (driver) {
      for (Axis& a : m_axes) a.follow = driver->GetFollowKeeperPos(a.name);
    }
  }
  // Without a driver the node stays where it is and weights its children from there.
  if (driver) {
    const auto snap = [&] {
      for (Axis& a : m_axes) a.follow = driver->GetAxisPos(a.name);
    };
    const cAnimationBlendNode* containing = nullptr;
    // With a speed of 0 containing stays null and the node snaps, so the divisions by m_transSpeed
    // below are not reached.
    if (m_transSpeed != 0.0f) {
      float nearest = kFar;
      for (const cAnimationBlendNode* child : m_children) {
        const float d = child->DistanceTo(*this, *this, true);
        if (child->m_radius > d && d < nearest) {
          nearest = d;
          containing = child;
        }
      }
    }
    if (!containing) {
      snap();
    } else {
      const Reach* route = nullptr;
      // The driver's place is outside the containing child, so take the cheapest path to a child
      // that holds it, counting the rest of the way too. Without one the node heads straight for
      // the driver. Only the path's first step is used, as the route is chosen anew on each
      // update.
      if (containing->DistanceTo(*driver, *this, false) > containing->m_radius) {
        float cheapest = kFar;
        for (const Reach& r : containing->m_reaches) {
          if (r.path.empty()) continue;
          const cAnimationBlendNode* last = r.path.back().node;
          const float d = last->DistanceTo(*driver, *this, false);
          if (last->m_radius > d && r.length + d < cheapest) {
            cheapest = r.length + d;
            route = &r;
          }
        }
      }
      const cAnimationBlendNode* target = route ? route->path.front().node : driver;
      // m_transSpeed is the time for one unit, or for a quarter of the period on a periodic axis:
      // period 360, speed 0.5 and dt 0.1 give a step of 18. The last periodic axis sets the step
      // for all axes.
      float step = dt / m_transSpeed;
      float len = 0.0f;
      for (const Axis& a : m_axes) {
        const float s = AxisDifference(target->GetAxisPos(a.name), Wrap(a.follow, a.period), a.period);
        if (a.period > 0.0f) step = a.period * 0.25f / m_transSpeed * dt;
        len += s * s;
      }
      len = std::sqrt(len);
      if (len > 0.0f) {
        for (Axis& a : m_axes) {
          const float s = AxisDifference(target->GetAxisPos(a.name), Wrap(a.follow, a.period), a.period);
          // Lands on the target when the step would overshoot; otherwise the step is split over
          // the axes by their share of the way.
          a.follow = Wrap(a.follow + (step > len ? s : s / len * step), a.period);
        }
      }
    }
  }
  // Weights fall evenly from 1 at a child's place to 0 at its radius, then are scaled to add up to
  // 1: radius 10 with distances 2 and 6 gives 0.8 and 0.4, then 2/3 and 1/3. If no child is in
  // range all stay 0.
  float sum = 0.0f;
  for (cAnimationBlendNode* child : m_children) {
    const float dist = child->ChildDistance(*this, *this, true);
    const float r = child->m_radius;
    // A child of no extent weighs only at its exact place.
    child->m_weight = !(dist <= r) ? 0.0f : r > 0.0f ? (r - dist) / r : 1.0f;
    sum += child->m_weight;
  }
  if (sum > 0.0f) {
    for (cAnimationBlendNode* child : m_children) child->m_weight /= sum;
  }
}

void cAnimationBlendNode::CreateReachLists() {
  if (m_blendKind != kAxisBlend && m_blendKind != kAxisSwitch) return;
  const size_t n = m_children.size();
  for (cAnimationBlendNode* child : m_children) child->m_reaches.clear();
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      cAnimationBlendNode* a = m_children[i];
      cAnimationBlendNode* b = m_children[j];
      const float d = b->DistanceTo(*a, *b, false);
      // Children must overlap, not just touch: radii 5 and 5 at distance 10 make no link.
      if (a->m_radius + b->m_radius > d + 0.001f) {
        b->m_neighbours.push_back({a, d});
        a->m_neighbours.push_back({b, d});
      }
    }
  }
  const auto indexOf = [&](const cAnimationBlendNode* node) {
    return size_t(std::find(m_children.begin(), m_children.end(), node) - m_children.begin());
  };
  std::vector<float> cost(n);
  std::vector<size_t> before(n);
  std::vector<bool> queued(n);
  std::deque<size_t> queue;
  for (size_t source = 0; source < n; ++source) {
    std::fill(cost.begin(), cost.end(), kFar);
    std::fill(before.begin(), before.end(), n);
    std::fill(queued.begin(), queued.end(), false);
    cost[source] = 0.0f;
    queue.assign(1, source);
    queued[source] = true;
    // Shortest paths from source. A child is queued again whenever a cheaper way to it turns up;
    // the strict comparison ends the loop even with distances of 0.
    while (!queue.empty()) {
      const size_t e = queue.front();
      queue.pop_front();
      queued[e] = false;
      for (const Neighbour& nb : m_children[e]->m_neighbours) {
        const size_t k = indexOf(nb.node);
        if (k == n || !(cost[e] + nb.distance < cost[k])) continue;
        cost[k] = cost[e] + nb.distance;
        before[k] = e;
        if (!queued[k]) {
          queue.push_back(k);
          queued[k] = true;
        }
      }
    }
    for (size_t k = 0; k < n; ++k) {
      if (before[k] == n) continue;
      Reach reach;
      // Walks back from k, inserting at the front, so the path runs from the first step after
      // source to k. source itself is left out, which is why UpdateAxisBlend can head for front().
      for (size_t at = k; at != source && at != n; at = before[at])
        reach.path.insert(reach.path.begin(), {m_children[at], cost[at] - cost[before[at]]});
      reach.length = cost[k];
      m_children[source]->m_reaches.push_back(std::move(reach));
    }
  }
}

}  // namespace tln
