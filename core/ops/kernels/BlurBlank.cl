// Gaussian blur passes "d1" (horizontal) and "e1" (vertical), transparent
// outside the image. They come with the blur operation.
