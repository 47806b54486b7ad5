// Gaussian blur passes "b1" (horizontal) and "c1" (vertical), edges clamped.
// They come with the blur operation.
