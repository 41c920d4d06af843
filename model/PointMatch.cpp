/*
 * Copies both keypoints' positions into the match and keeps the two pointers, which must be
 * non-null because the constructor dereferences them at once.
 */
#include "PointMatch.h"

PointMatch::PointMatch(const libsift::KeyPointPtr& first_, const libsift::KeyPointPtr& second_,
                       double distance1_, double distance2_)
    : x1(first_->x), y1(first_->y), x2(second_->x), y2(second_->y), preciseX1(first_->preciseX),
      preciseY1(first_->preciseY), preciseX2(second_->preciseX), preciseY2(second_->preciseY),
      distance1(distance1_), distance2(distance2_), first(first_), second(second_)
{}
